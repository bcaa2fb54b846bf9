// SPDX-License-Identifier: BSD-2-Clause
// Harmonic and noise excitation. Arithmetic is done in double; every value
// kept in a float (member, local or array entry) is rounded to float.
#include "synthesis/excitation.h"

#include <algorithm>
#include <cmath>

#include "codec/base/memory.h"
#include "codec/base/simd.h"
#include "dsp/fft.h"
#include "dsp/numeric.h"

#if defined(TQ8_SIMD_SSE2)
#include <emmintrin.h>
#endif
#if defined(TQ8_SIMD_AVX2)
#include <immintrin.h>
#endif

// Generated in double precision and rounded to float:
//   SplineGain[j]    = 0.5 / sinc^4(pi (j + 1) / 256), sinc(x) = sin(x) / x
//   SineTable[k]     = sin(2 pi k / 256)
//   SplineWeights[q] = ((1-t)^3/6, (3t^3-6t^2+4)/6, (-3t^3+3t^2+3t+1)/6, t^3/6),
//                      t = q / 64
const float SplineGain[SPLINE_GAIN_ENTRIES] = {
    0.500050187f, 0.500200868f, 0.500452042f, 0.500803888f, 0.501256704f, 0.501810789f,
    0.50246644f,  0.503224134f, 0.504084408f, 0.505047798f, 0.5061149f,   0.507286549f,
    0.508563399f, 0.509946406f, 0.511436462f, 0.513034582f, 0.514741898f, 0.516559422f,
    0.518488586f, 0.520530522f, 0.522686779f, 0.524958789f, 0.527348101f, 0.529856384f,
    0.532485366f, 0.535236955f, 0.538112998f, 0.541115582f, 0.544246793f, 0.547508955f,
    0.550904334f, 0.554435313f, 0.558104575f, 0.561914742f, 0.565868616f, 0.569969058f,
    0.574219167f, 0.578622103f, 0.583181202f, 0.587899804f, 0.592781603f, 0.597830236f,
    0.603049755f, 0.608444035f, 0.614017427f, 0.619774282f, 0.62571919f,  0.631856859f,
    0.638192296f, 0.644730628f, 0.651477218f, 0.65843761f,  0.665617645f, 0.673023403f,
    0.680661082f, 0.68853724f,  0.696658671f, 0.705032468f, 0.713666022f, 0.722566903f,
    0.731743097f, 0.74120301f,  0.750955105f, 0.761008501f, 0.771372557f, 0.782056928f,
    0.793071806f, 0.804427743f, 0.816135764f, 0.828207314f, 0.840654433f, 0.853489459f,
    0.866725385f, 0.880375803f, 0.894454777f, 0.908977032f, 0.923957944f, 0.939413488f,
    0.955360353f, 0.971816003f, 0.988798678f, 1.00632739f,  1.02442193f,  1.04310298f,
    1.06239235f,  1.0823127f,   1.10288751f,  1.12414169f,  1.14610112f,  1.16879284f,
    1.19224524f,  1.21648788f,  1.241552f,    1.26746988f,  1.29427576f,  1.32200527f,
    1.35069585f,  1.38038671f,  1.41111898f,  1.44293582f,  1.47588265f,  1.51000679f,
    1.54535818f,  1.58198929f,  1.6199553f,   1.65931392f,  1.70012605f,  1.74245572f,
    1.78637028f,  1.83194053f,  1.87924099f,  1.92835045f,  1.97935152f,  2.03233147f,
    2.08738208f,  2.14460063f,  2.20408916f,  2.26595569f,  2.3303144f,   2.3972857f,
    2.46699691f,  2.53958249f,  2.61518455f,  2.69395375f,  2.77604961f,  2.86164069f,
    2.9509058f,   3.044034f,
};

// The table runs a quarter period past one full cycle, 321 entries in all, so that build_waveform
// can read the cosine of phase k as entry k + 64 without wrapping. With k masked to 0..255 the
// highest index it reaches is 319.
const float SineTable[SINE_TABLE_ENTRIES] = {
    0.0f,           0.024541229f,     0.0490676761f,  0.0735645667f,   0.0980171412f,
    0.122410677f,   0.146730468f,     0.170961887f,   0.195090324f,    0.219101235f,
    0.242980182f,   0.266712755f,     0.290284663f,   0.313681751f,    0.336889863f,
    0.359895051f,   0.382683426f,     0.405241311f,   0.427555084f,    0.449611336f,
    0.471396744f,   0.492898196f,     0.514102757f,   0.534997642f,    0.555570245f,
    0.575808167f,   0.59569931f,      0.615231574f,   0.634393275f,    0.653172851f,
    0.671558976f,   0.689540565f,     0.707106769f,   0.724247098f,    0.740951121f,
    0.757208824f,   0.773010433f,     0.78834641f,    0.803207517f,    0.817584813f,
    0.831469595f,   0.84485358f,      0.857728601f,   0.870086968f,    0.881921291f,
    0.893224299f,   0.903989315f,     0.914209783f,   0.923879504f,    0.932992816f,
    0.941544056f,   0.949528158f,     0.956940353f,   0.963776052f,    0.970031261f,
    0.975702107f,   0.980785251f,     0.985277653f,   0.989176512f,    0.992479563f,
    0.99518472f,    0.997290432f,     0.99879545f,    0.999698818f,    1.0f,
    0.999698818f,   0.99879545f,      0.997290432f,   0.99518472f,     0.992479563f,
    0.989176512f,   0.985277653f,     0.980785251f,   0.975702107f,    0.970031261f,
    0.963776052f,   0.956940353f,     0.949528158f,   0.941544056f,    0.932992816f,
    0.923879504f,   0.914209783f,     0.903989315f,   0.893224299f,    0.881921291f,
    0.870086968f,   0.857728601f,     0.84485358f,    0.831469595f,    0.817584813f,
    0.803207517f,   0.78834641f,      0.773010433f,   0.757208824f,    0.740951121f,
    0.724247098f,   0.707106769f,     0.689540565f,   0.671558976f,    0.653172851f,
    0.634393275f,   0.615231574f,     0.59569931f,    0.575808167f,    0.555570245f,
    0.534997642f,   0.514102757f,     0.492898196f,   0.471396744f,    0.449611336f,
    0.427555084f,   0.405241311f,     0.382683426f,   0.359895051f,    0.336889863f,
    0.313681751f,   0.290284663f,     0.266712755f,   0.242980182f,    0.219101235f,
    0.195090324f,   0.170961887f,     0.146730468f,   0.122410677f,    0.0980171412f,
    0.0735645667f,  0.0490676761f,    0.024541229f,   1.22464685e-16f, -0.024541229f,
    -0.0490676761f, -0.0735645667f,   -0.0980171412f, -0.122410677f,   -0.146730468f,
    -0.170961887f,  -0.195090324f,    -0.219101235f,  -0.242980182f,   -0.266712755f,
    -0.290284663f,  -0.313681751f,    -0.336889863f,  -0.359895051f,   -0.382683426f,
    -0.405241311f,  -0.427555084f,    -0.449611336f,  -0.471396744f,   -0.492898196f,
    -0.514102757f,  -0.534997642f,    -0.555570245f,  -0.575808167f,   -0.59569931f,
    -0.615231574f,  -0.634393275f,    -0.653172851f,  -0.671558976f,   -0.689540565f,
    -0.707106769f,  -0.724247098f,    -0.740951121f,  -0.757208824f,   -0.773010433f,
    -0.78834641f,   -0.803207517f,    -0.817584813f,  -0.831469595f,   -0.84485358f,
    -0.857728601f,  -0.870086968f,    -0.881921291f,  -0.893224299f,   -0.903989315f,
    -0.914209783f,  -0.923879504f,    -0.932992816f,  -0.941544056f,   -0.949528158f,
    -0.956940353f,  -0.963776052f,    -0.970031261f,  -0.975702107f,   -0.980785251f,
    -0.985277653f,  -0.989176512f,    -0.992479563f,  -0.99518472f,    -0.997290432f,
    -0.99879545f,   -0.999698818f,    -1.0f,          -0.999698818f,   -0.99879545f,
    -0.997290432f,  -0.99518472f,     -0.992479563f,  -0.989176512f,   -0.985277653f,
    -0.980785251f,  -0.975702107f,    -0.970031261f,  -0.963776052f,   -0.956940353f,
    -0.949528158f,  -0.941544056f,    -0.932992816f,  -0.923879504f,   -0.914209783f,
    -0.903989315f,  -0.893224299f,    -0.881921291f,  -0.870086968f,   -0.857728601f,
    -0.84485358f,   -0.831469595f,    -0.817584813f,  -0.803207517f,   -0.78834641f,
    -0.773010433f,  -0.757208824f,    -0.740951121f,  -0.724247098f,   -0.707106769f,
    -0.689540565f,  -0.671558976f,    -0.653172851f,  -0.634393275f,   -0.615231574f,
    -0.59569931f,   -0.575808167f,    -0.555570245f,  -0.534997642f,   -0.514102757f,
    -0.492898196f,  -0.471396744f,    -0.449611336f,  -0.427555084f,   -0.405241311f,
    -0.382683426f,  -0.359895051f,    -0.336889863f,  -0.313681751f,   -0.290284663f,
    -0.266712755f,  -0.242980182f,    -0.219101235f,  -0.195090324f,   -0.170961887f,
    -0.146730468f,  -0.122410677f,    -0.0980171412f, -0.0735645667f,  -0.0490676761f,
    -0.024541229f,  -2.44929371e-16f, 0.024541229f,   0.0490676761f,   0.0735645667f,
    0.0980171412f,  0.122410677f,     0.146730468f,   0.170961887f,    0.195090324f,
    0.219101235f,   0.242980182f,     0.266712755f,   0.290284663f,    0.313681751f,
    0.336889863f,   0.359895051f,     0.382683426f,   0.405241311f,    0.427555084f,
    0.449611336f,   0.471396744f,     0.492898196f,   0.514102757f,    0.534997642f,
    0.555570245f,   0.575808167f,     0.59569931f,    0.615231574f,    0.634393275f,
    0.653172851f,   0.671558976f,     0.689540565f,   0.707106769f,    0.724247098f,
    0.740951121f,   0.757208824f,     0.773010433f,   0.78834641f,     0.803207517f,
    0.817584813f,   0.831469595f,     0.84485358f,    0.857728601f,    0.870086968f,
    0.881921291f,   0.893224299f,     0.903989315f,   0.914209783f,    0.923879504f,
    0.932992816f,   0.941544056f,     0.949528158f,   0.956940353f,    0.963776052f,
    0.970031261f,   0.975702107f,     0.980785251f,   0.985277653f,    0.989176512f,
    0.992479563f,   0.99518472f,      0.997290432f,   0.99879545f,     0.999698818f,
    1.0f,
};

// Each row holds the four cubic B-spline weights of the table points at i - 1, i, i + 1 and i + 2
// for one fractional position, and sums to 1 up to rounding. Row 32, halfway between points i and
// i + 1, is symmetric: about 0.021, 0.479, 0.479, 0.021. Fractions are truncated to 64 steps, not
// interpolated between rows.
const float SplineWeights[SPLINE_ROWS][4] = {
    {0.166666672f, 0.666666687f, 0.166666672f, 0.0f},
    {0.158975601f, 0.666424453f, 0.174599335f, 6.35782897e-07f},
    {0.151524857f, 0.665705383f, 0.182764694f, 5.08626317e-06f},
    {0.144310638f, 0.664520919f, 0.191151306f, 1.71661377e-05f},
    {0.137329102f, 0.662882507f, 0.199747726f, 4.06901054e-05f},
    {0.130576447f, 0.660801589f, 0.208542511f, 7.94728621e-05f},
    {0.124048866f, 0.658289611f, 0.217524216f, 0.000137329102f},
    {0.117742538f, 0.655358016f, 0.226681396f, 0.000218073532f},
    {0.111653648f, 0.652018249f, 0.236002609f, 0.000325520843f},
    {0.105778374f, 0.648281753f, 0.24547641f, 0.000463485718f},
    {0.100112915f, 0.644159973f, 0.255091339f, 0.000635782897f},
    {0.09465345f, 0.639664352f, 0.264835984f, 0.000846226991f},
    {0.0893961564f, 0.634806335f, 0.274698883f, 0.00109863281f},
    {0.0843372345f, 0.629597366f, 0.284668595f, 0.00139681494f},
    {0.0794728622f, 0.624048889f, 0.294733673f, 0.00174458825f},
    {0.0747992173f, 0.618172348f, 0.304882675f, 0.00214576721f},
    {0.0703125f, 0.611979187f, 0.315104157f, 0.00260416674f},
    {0.0660088882f, 0.60548085f, 0.325386673f, 0.0031236012f},
    {0.0618845634f, 0.598688781f, 0.335718781f, 0.00370788574f},
    {0.0579357147f, 0.591614425f, 0.346089035f, 0.0043608346f},
    {0.0541585274f, 0.584269226f, 0.356485993f, 0.00508626318f},
    {0.0505491905f, 0.576664627f, 0.366898209f, 0.00588798523f},
    {0.0471038818f, 0.568812072f, 0.37731424f, 0.00676981593f},
    {0.0438187905f, 0.560723007f, 0.387722641f, 0.00773557043f},
    {0.0406901054f, 0.552408874f, 0.398111969f, 0.0087890625f},
    {0.0377140045f, 0.543881118f, 0.40847078f, 0.00993410777f},
    {0.0348866768f, 0.535151184f, 0.418787628f, 0.0111745195f},
    {0.0322043113f, 0.526230514f, 0.429051071f, 0.0125141144f},
    {0.0296630859f, 0.517130554f, 0.439249665f, 0.013956706f},
    {0.0272591915f, 0.507862747f, 0.449371964f, 0.0155061083f},
    {0.0249888096f, 0.498438507f, 0.459406525f, 0.0171661377f},
    {0.0228481293f, 0.488869339f, 0.469341904f, 0.0189406071f},
    {0.020833334f, 0.479166657f, 0.479166657f, 0.020833334f},
    {0.0189406071f, 0.469341904f, 0.488869339f, 0.0228481293f},
    {0.0171661377f, 0.459406525f, 0.498438507f, 0.0249888096f},
    {0.0155061083f, 0.449371964f, 0.507862747f, 0.0272591915f},
    {0.013956706f, 0.439249665f, 0.517130554f, 0.0296630859f},
    {0.0125141144f, 0.429051071f, 0.526230514f, 0.0322043113f},
    {0.0111745195f, 0.418787628f, 0.535151184f, 0.0348866768f},
    {0.00993410777f, 0.40847078f, 0.543881118f, 0.0377140045f},
    {0.0087890625f, 0.398111969f, 0.552408874f, 0.0406901054f},
    {0.00773557043f, 0.387722641f, 0.560723007f, 0.0438187905f},
    {0.00676981593f, 0.37731424f, 0.568812072f, 0.0471038818f},
    {0.00588798523f, 0.366898209f, 0.576664627f, 0.0505491905f},
    {0.00508626318f, 0.356485993f, 0.584269226f, 0.0541585274f},
    {0.0043608346f, 0.346089035f, 0.591614425f, 0.0579357147f},
    {0.00370788574f, 0.335718781f, 0.598688781f, 0.0618845634f},
    {0.0031236012f, 0.325386673f, 0.60548085f, 0.0660088882f},
    {0.00260416674f, 0.315104157f, 0.611979187f, 0.0703125f},
    {0.00214576721f, 0.304882675f, 0.618172348f, 0.0747992173f},
    {0.00174458825f, 0.294733673f, 0.624048889f, 0.0794728622f},
    {0.00139681494f, 0.284668595f, 0.629597366f, 0.0843372345f},
    {0.00109863281f, 0.274698883f, 0.634806335f, 0.0893961564f},
    {0.000846226991f, 0.264835984f, 0.639664352f, 0.09465345f},
    {0.000635782897f, 0.255091339f, 0.644159973f, 0.100112915f},
    {0.000463485718f, 0.24547641f, 0.648281753f, 0.105778374f},
    {0.000325520843f, 0.236002609f, 0.652018249f, 0.111653648f},
    {0.000218073532f, 0.226681396f, 0.655358016f, 0.117742538f},
    {0.000137329102f, 0.217524216f, 0.658289611f, 0.124048866f},
    {7.94728621e-05f, 0.208542511f, 0.660801589f, 0.130576447f},
    {4.06901054e-05f, 0.199747726f, 0.662882507f, 0.137329102f},
    {1.71661377e-05f, 0.191151306f, 0.664520919f, 0.144310638f},
    {5.08626317e-06f, 0.182764694f, 0.665705383f, 0.151524857f},
    {6.35782897e-07f, 0.174599335f, 0.666424453f, 0.158975601f},
};

namespace {

// The same 24-bit mask serves two fixed-point formats. For a 16.16 waveform position it wraps
// modulo 256 table points, since 256 * 65536 is 2^24; for an 8.24 harmonic position it keeps the
// fraction below one harmonic.
enum {
  POSITION_MASK_24 = (1 << 24) - 1,
  READOUT_MAX = 180  // samples read from one waveform per block at most
};

// Truncation toward zero of a double that may be out of range or not a
// number (giving 0), so that every conversion is defined.
int64_t truncate_safe(double x) {
  // Not a number is the one value that differs from itself.
  if (!(x == x)) return 0;
  // The bound is 2^62, well inside int64_t, so the cast below cannot overflow. Its low 32 bits are
  // zero, so where read_waveform narrows a clamped value to uint32_t it gets 0.
  if (x >= 4611686018427387904.0) return INT64_C(4611686018427387904);
  if (x <= -4611686018427387904.0) return -INT64_C(4611686018427387904);
  return static_cast<int64_t>(x);
}

#if defined(TQ8_SIMD_AVX2)
TQ8_AVX2_BEGIN
// read_waveform's samples four at a time, one per lane, while four remain:
// the rows of the four samples' points and weights are transposed into
// columns, so that term k of every sample is one vector, and the running
// sum takes the same products and float roundings as the scalar loop.
// Returns the samples written; *pos advances past them.
int32_t read_samples_avx2(const float *points, float *out, int32_t count, uint32_t *pos,
                          uint32_t inc) {
  // The position must already be below 2^24 on entry, because its upper bits index the table
  // directly. read_waveform masks it before the call, and each advance here masks it again.
  uint32_t at = *pos;
  int32_t n = 0;
  for (; n + 3 < count; n += 4) {
    // Each lane's position is wrapped on its own, since the end of the table period can fall
    // between any two of the four samples.
    const uint32_t at1 = (at + inc) & POSITION_MASK_24;
    const uint32_t at2 = (at1 + inc) & POSITION_MASK_24;
    const uint32_t at3 = (at2 + inc) & POSITION_MASK_24;
    // Four neighbours are loaded from point i - 1 to i + 2. For i = 0 this reads points[-1], and
    // for i = 255 it reads points[256] and points[257], so the wrapped copies made at the top of
    // read_waveform must be in place.
    __m128 p0 = _mm_loadu_ps(points + (at >> 16) - 1);
    __m128 p1 = _mm_loadu_ps(points + (at1 >> 16) - 1);
    __m128 p2 = _mm_loadu_ps(points + (at2 >> 16) - 1);
    __m128 p3 = _mm_loadu_ps(points + (at3 >> 16) - 1);
    // The upper 6 bits of the 16-bit fraction select the row, 0 to 63.
    __m128 w0 = _mm_loadu_ps(SplineWeights[(at & 65535u) >> 10]);
    __m128 w1 = _mm_loadu_ps(SplineWeights[(at1 & 65535u) >> 10]);
    __m128 w2 = _mm_loadu_ps(SplineWeights[(at2 & 65535u) >> 10]);
    __m128 w3 = _mm_loadu_ps(SplineWeights[(at3 & 65535u) >> 10]);
    // After the transposition p0 holds the first neighbour of the four samples, p1 the second and
    // so on, and w0 to w3 line up with them.
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
    // The product of two floats is exact in double, so rounding happens only in the additions and
    // conversions that follow.
    const __m256d t0 = _mm256_mul_pd(_mm256_cvtps_pd(p0), _mm256_cvtps_pd(w0));
    const __m256d t1 = _mm256_mul_pd(_mm256_cvtps_pd(p1), _mm256_cvtps_pd(w1));
    const __m256d t2 = _mm256_mul_pd(_mm256_cvtps_pd(p2), _mm256_cvtps_pd(w2));
    const __m256d t3 = _mm256_mul_pd(_mm256_cvtps_pd(p3), _mm256_cvtps_pd(w3));
    // The sum goes back to float after each term, as in the scalar loop. Adding the four products
    // in double and rounding once would be shorter but could change the last bit, and the output
    // would then depend on the processor.
    __m128 y = _mm256_cvtpd_ps(t0);
    y = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(y), t1));
    y = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(y), t2));
    y = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(y), t3));
    _mm_storeu_ps(out + n, y);
    at = (at3 + inc) & POSITION_MASK_24;
  }
  *pos = at;
  return n;
}

// resample_amplitudes' interpolation four destination harmonics at a time,
// one per lane, while all four lie below source entry total - 1 and their
// positions below 2^31: the same operations in double as the scalar loop
// (the source entries loaded one by one, as for the spectrum). Returns the
// harmonics written, from i; *pos advances past them.
int32_t resample_avx2(const float *src, float *dst, int32_t i, int32_t n, int32_t total,
                      uint64_t step, uint64_t *pos) {
  // Staying below total << 24 keeps k3 at most total - 1, so src[k3] exists and the zero
  // substitution of the scalar loop is not needed here. Later positions are left to that loop.
  const uint64_t limit = std::min<uint64_t>(static_cast<uint64_t>(total) << 24, UINT64_C(1) << 31);
  uint64_t at = *pos;
  // Below this bound 3 * step also fits a signed 32-bit lane. On this early return *pos is
  // unchanged, so the scalar loop takes over at the same harmonic.
  if (step >= (UINT64_C(1) << 29)) return i;  // four steps could pass 2^31
  const __m128i lanes =
      _mm_set_epi32(static_cast<int32_t>(3 * step), static_cast<int32_t>(2 * step),
                    static_cast<int32_t>(step), 0);
  const __m128i mask = _mm_set1_epi32(POSITION_MASK_24);
  const __m256d unit = _mm256_set1_pd(0x1p-24);
  for (; i + 3 < n && at + 3 * step < limit; i += 4, at += 4 * step) {
    // The 32-bit lanes supply just the fractions; the source indices come from the 64-bit
    // positions below.
    const __m128i p = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(at)), lanes);
    const uint64_t k0 = at >> 24, k1 = (at + step) >> 24;
    const uint64_t k2 = (at + 2 * step) >> 24, k3 = (at + 3 * step) >> 24;
    // The index k0 - 1 cannot go below 0, because resample_amplitudes has already handled the
    // positions up to 2^24 in its first loop, which leaves k0 at 1 or more.
    const __m256d lower =
        _mm256_cvtps_pd(_mm_setr_ps(src[k0 - 1], src[k1 - 1], src[k2 - 1], src[k3 - 1]));
    const __m256d upper = _mm256_cvtps_pd(_mm_setr_ps(src[k0], src[k1], src[k2], src[k3]));
    // A 24-bit integer times 2^-24 is exact in float as well as in double, so this fraction equals
    // the scalar loop's r although it is never rounded to float.
    const __m256d r = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_and_si128(p, mask)), unit);
    const __m256d y = _mm256_add_pd(lower, _mm256_mul_pd(_mm256_sub_pd(upper, lower), r));
    _mm_storeu_ps(dst + i, _mm256_cvtpd_ps(y));
  }
  *pos = at;
  return i;
}

// The blend of the two resampled amplitude sets over entries [0, n) four
// at a time, one per lane, as synthesize_excitation computes each entry.
// Returns the entries written.
int32_t blend_avx2(const float *a1, const float *a2, float f, int32_t n, float *A) {
  // The blend is computed in double and rounded to float once per entry, like the scalar line in
  // synthesize_excitation that finishes the remaining entries.
  const __m256d weight = _mm256_set1_pd(static_cast<double>(f));
  int32_t i = 0;
  for (; i + 3 < n; i += 4) {
    const __m256d from = _mm256_cvtps_pd(_mm_loadu_ps(a1 + i));
    const __m256d to = _mm256_cvtps_pd(_mm_loadu_ps(a2 + i));
    const __m256d y = _mm256_add_pd(from, _mm256_mul_pd(_mm256_sub_pd(to, from), weight));
    _mm_storeu_ps(A + i, _mm256_cvtpd_ps(y));
  }
  return i;
}

// The cross-fade's sums out[k] += a_k old[k] + b_k fresh[k] over [0, ov)
// four at a time, one per lane, in crossfade_add's order. Returns the
// samples done.
int32_t fade_avx2(const float *old, const float *fresh, const float *fadeOut, const float *fadeIn,
                  int32_t ov, float *out) {
  // The caller passes old and out already advanced to the start of the fade, while fresh and the
  // two ramps start at their own first entry.
  int32_t k = 0;
  for (; k + 3 < ov; k += 4) {
    const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(fadeOut + k));
    const __m256d b = _mm256_cvtps_pd(_mm_loadu_ps(fadeIn + k));
    // The two weighted signals are added to each other first and then to out. Another grouping
    // could round differently from the scalar loop.
    const __m256d mix = _mm256_add_pd(_mm256_mul_pd(a, _mm256_cvtps_pd(_mm_loadu_ps(old + k))),
                                      _mm256_mul_pd(b, _mm256_cvtps_pd(_mm_loadu_ps(fresh + k))));
    const __m256d y = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(out + k)), mix);
    _mm_storeu_ps(out + k, _mm256_cvtpd_ps(y));
  }
  return k;
}

// build_waveform's spectrum entries four bins at a time, one per lane, as
// the scalar loop computes them (the sines loaded one by one: on some
// processors a gather of four takes longer).
// Returns the bins written.
int32_t spectrum_avx2(const float *A, const int32_t *ph, int32_t n2, float *points) {
  // Exclusive-or with -0.0 flips the sign bit, which is the scalar loop's negation.
  const __m256d sign = _mm256_set1_pd(-0.0);
  int32_t j = 0;
  for (; j + 3 < n2; j += 4) {
    const __m256d amplitude = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(A + j)),
                                            _mm256_cvtps_pd(_mm_loadu_ps(SplineGain + j)));
    // The amplitude is rounded to float and widened again because the scalar loop keeps it in a
    // float before multiplying by the sine and cosine.
    const __m256d a = _mm256_cvtps_pd(_mm256_cvtpd_ps(amplitude));
    const int32_t k0 = ph[j] & (WAVE_POINTS - 1), k1 = ph[j + 1] & (WAVE_POINTS - 1);
    const int32_t k2 = ph[j + 2] & (WAVE_POINTS - 1), k3 = ph[j + 3] & (WAVE_POINTS - 1);
    const __m256d sine =
        _mm256_cvtps_pd(_mm_setr_ps(SineTable[k0], SineTable[k1], SineTable[k2], SineTable[k3]));
    const __m256d cosine = _mm256_cvtps_pd(_mm_setr_ps(SineTable[k0 + 64], SineTable[k1 + 64],
                                                       SineTable[k2 + 64], SineTable[k3 + 64]));
    const __m128 re = _mm256_cvtpd_ps(_mm256_mul_pd(a, sine));
    const __m128 im = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_xor_pd(a, sign), cosine));
    // The unpack interleaves real and imaginary parts: the low half gives bins j + 1 and j + 2,
    // the high half bins j + 3 and j + 4. Bin j + 1 starts at points[2 * j + 2].
    _mm_storeu_ps(points + 2 * j + 2, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(points + 2 * j + 6, _mm_unpackhi_ps(re, im));
  }
  return j;
}
TQ8_AVX2_END
#endif

}  // namespace

// Returns 0, or 1 when an allocation fails. The record is stored through *out before the table is
// allocated, so if the second allocation fails the caller still holds the record and can hand it
// to wave_state_destroy.
uint16_t wave_state_create(WaveState **out) {
  WaveState *w = static_cast<WaveState *>(codec_alloc(sizeof(WaveState)));
  *out = w;
  if (!w) return 1;
  w->seed = 1;
  // No cross-fade length is negative, so -1 marks the cached ramps as not built and the first fade
  // computes them.
  w->fadeLength = -1;
  w->table = static_cast<float *>(codec_alloc(WAVE_TABLE_ENTRIES * sizeof(float)));
  if (!w->table) return 1;
  return 0;
}

// Accepts a null argument or an already cleared pointer. Clearing *state makes a second call
// harmless.
void wave_state_destroy(WaveState **state) {
  if (!state || !*state) return;
  codec_free((*state)->table);
  codec_free(*state);
  *state = nullptr;
}

// Resamples a harmonic amplitude envelope from one pitch period to another, with entry i standing
// for harmonic i + 1. Going from pitch 40 to 80 gives a step of 0.5 source harmonics: dst[0] is
// half of src[0], dst[1] equals src[0], and dst[2] is the mean of src[0] and src[1]. Entries from
// n up to total are set to 0, so dst must hold total entries.
void resample_amplitudes(float srcPitch, float dstPitch, int32_t n, const float *src, float *dst,
                         int32_t total) {
  if (n > total) n = total;
  if (n < 0) n = 0;
  int32_t i = 0;
  // Equal pitches put each harmonic on its own source entry, so a copy gives the exact values.
  if (srcPitch == dstPitch) {
    for (; i < n; ++i) dst[i] = src[i];
  } else {
    // Position of destination harmonic 1 in source harmonics, 8.24 fixed
    // point. The position is held in 64 bits so that extreme pitch ratios
    // cannot wrap; source entries beyond `total` count as 0.
    uint64_t step = 0;
    double ratio = static_cast<double>(srcPitch) / dstPitch * 16777216.0f;
    // A ratio that is zero, negative or not a number leaves step at 0; the next loop then stays at
    // position 0 and writes 0 to the first n entries.
    if (ratio > 0.0) step = static_cast<uint64_t>(truncate_safe(ratio));
    uint64_t pos = step;
    // Up to the first source harmonic there is no lower neighbour, so the amplitude rises linearly
    // from 0 at position 0 to src[0] at position 1. Taking these entries out here also guarantees
    // k >= 1 in the loops below, which read src[k - 1].
    for (; i < n && pos <= (UINT64_C(1) << 24); ++i, pos += step) {
      dst[i] = static_cast<float>(static_cast<double>(pos) * 0x1p-24 * src[0]);
    }
#if defined(TQ8_SIMD_AVX2)
    if (simd_path() == SIMD_AVX2) i = resample_avx2(src, dst, i, n, total, step, &pos);
#endif
    // Finishes what the vector loop left, or does the whole range without it. Just past the last
    // source harmonic, lower is still src[total - 1] and upper is 0, so the envelope fades out
    // over one harmonic instead of stopping abruptly.
    for (; i < n; ++i, pos += step) {
      uint64_t k = pos >> 24;
      float r = static_cast<float>(static_cast<double>(pos & POSITION_MASK_24) * 0x1p-24);
      double lower = k - 1 < static_cast<uint64_t>(total) ? src[k - 1] : 0.0;
      double upper = k < static_cast<uint64_t>(total) ? src[k] : 0.0;
      dst[i] = static_cast<float>(lower + (upper - lower) * r);
    }
  }
  for (; i < total; ++i) dst[i] = 0.0f;
}

// Scales x so that its sum of squares becomes target: with a sum of 8 and a target of 2 the gain
// is sqrt(2 / 8) = 0.5. A target of 0 silences the band.
void normalize_noise_band(float *x, int32_t count, float target) {
  float e = static_cast<float>(dot_product(x, x, count));
  // Written as a negated comparison so that a sum that is not a number also returns here. Zero
  // energy has no usable gain, and x stays as it is.
  if (!(e > 0.0f)) return;
  float g = static_cast<float>(std::sqrt(static_cast<double>(target) / e));
  for (int32_t i = 0; i < count; ++i) x[i] = static_cast<float>(static_cast<double>(x[i]) * g);
}

// Builds one 256-point period from n2 harmonics, A[j] being the amplitude of harmonic j + 1 and
// ph[j] its phase in 1/256 cycle. SplineGain raises the higher harmonics in advance by as much as
// the cubic spline of read_waveform will attenuate them. The old period in table is destroyed, so
// whoever still needs it must read it first.
void build_waveform(const float *A, const int32_t *ph, int32_t n2, float *table) {
  // table[0] is the guard in front of the period; point 0 is at table[1].
  float *points = table + 1;
  // WAVE_POINTS + 2 floats are the 129 complex bins from 0 to 128. They still hold samples of the
  // previous waveform, so bins above n2 have to be cleared as well.
  for (int i = 0; i < WAVE_POINTS + 2; ++i) points[i] = 0.0f;
  // Bins 1..127 at most; bin 0 and bin 128 stay 0.
  if (n2 > SPLINE_GAIN_ENTRIES - 1) n2 = SPLINE_GAIN_ENTRIES - 1;
  int32_t j = 0;
#if defined(TQ8_SIMD_AVX2)
  if (simd_path() == SIMD_AVX2) j = spectrum_avx2(A, ph, n2, points);
#endif
  for (; j < n2; ++j) {
    float a = static_cast<float>(static_cast<double>(A[j]) * SplineGain[j]);
    // The mask brings any phase, negative ones included, into 0..255.
    int32_t k = ph[j] & (WAVE_POINTS - 1);
    // With phase 0 the real part is 0 and the imaginary part is -a, so the harmonic is a pure
    // sine; a nonzero phase turns it towards the cosine.
    points[2 * j + 2] = static_cast<float>(static_cast<double>(a) * SineTable[k]);
    points[2 * j + 3] = static_cast<float>(-static_cast<double>(a) * SineTable[k + 64]);
  }
  fft_real_inverse(points, WAVE_FFT_ORDER, FFT_NO_SCALE);
}

// Reads count samples from the periodic table by cubic spline. step is in table points per sample,
// phase in table periods, and the return value is the phase of the sample after the last one read,
// so a later call can continue without a jump. For step 1.6 from phase 0, the second sample has
// position 104857: point 1 with fraction 39321, which selects weight row 38 over points 0 to 3.
float read_waveform(float *out, int32_t count, float *table, float step, float phase) {
  float *points = table + 1;
  // The spline reaches one point before and two points after its position, so the ends of the
  // period are copied around it. This is repeated on each call because the transform in
  // build_waveform works over points[256] and points[257] too.
  points[WAVE_POINTS] = points[0];
  points[WAVE_POINTS + 1] = points[1];
  points[WAVE_POINTS + 2] = points[2];
  points[-1] = points[WAVE_POINTS - 1];
  // 16.16 positions in table points, wrapping modulo 256 points (2^24).
  uint32_t inc = static_cast<uint32_t>(truncate_safe(65536.0f * static_cast<double>(step)));
  float scaled = static_cast<float>(256.0 * phase);
  // A negative phase wraps correctly through the unsigned conversion and the mask: -0.25 is -64
  // points and becomes point 192.
  uint32_t pos = static_cast<uint32_t>(truncate_safe(65536.0f * static_cast<double>(scaled))) &
                 POSITION_MASK_24;
  int32_t n = 0;
#if defined(TQ8_SIMD_SSE2)
  // Two samples at a time, one per lane: the same products and the same
  // float roundings of the running sum as below.
  const SimdPath path = simd_path();
#if defined(TQ8_SIMD_AVX2)
  if (path == SIMD_AVX2) n = read_samples_avx2(points, out, count, &pos, inc);
#endif
  // After the four-lane loop at most three samples remain; this loop takes a pair of them and the
  // scalar loop the last one.
  const bool vectors = path != SIMD_SCALAR;
  for (; vectors && n + 1 < count; n += 2) {
    const uint32_t pos1 = (pos + inc) & POSITION_MASK_24;
    const __m128 p0 = _mm_loadu_ps(points + (pos >> 16) - 1);
    const __m128 w0 = _mm_loadu_ps(SplineWeights[(pos & 65535u) >> 10]);
    const __m128 p1 = _mm_loadu_ps(points + (pos1 >> 16) - 1);
    const __m128 w1 = _mm_loadu_ps(SplineWeights[(pos1 & 65535u) >> 10]);
    // low holds the products of terms 0 and 1 of a sample, high those of terms 2 and 3.
    const __m128d low0 = _mm_mul_pd(_mm_cvtps_pd(p0), _mm_cvtps_pd(w0));
    const __m128d high0 =
        _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(p0, p0)), _mm_cvtps_pd(_mm_movehl_ps(w0, w0)));
    const __m128d low1 = _mm_mul_pd(_mm_cvtps_pd(p1), _mm_cvtps_pd(w1));
    const __m128d high1 =
        _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(p1, p1)), _mm_cvtps_pd(_mm_movehl_ps(w1, w1)));
    // Unpacking collects the same term of both samples into one vector, so the sum runs through
    // terms 0, 1, 2, 3 with a float rounding after each.
    __m128 y = _mm_cvtpd_ps(_mm_unpacklo_pd(low0, low1));
    y = _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(y), _mm_unpackhi_pd(low0, low1)));
    y = _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(y), _mm_unpacklo_pd(high0, high1)));
    y = _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(y), _mm_unpackhi_pd(high0, high1)));
    _mm_storel_pi(reinterpret_cast<__m64 *>(out + n), y);
    pos = (pos1 + inc) & POSITION_MASK_24;
  }
#endif
  for (; n < count; ++n) {
    uint32_t i = pos >> 16;
    const float *w = SplineWeights[(pos & 65535u) >> 10];
    const float *p = points + i - 1;
    float y = static_cast<float>(static_cast<double>(p[0]) * w[0]);
    y = static_cast<float>(y + static_cast<double>(p[1]) * w[1]);
    y = static_cast<float>(y + static_cast<double>(p[2]) * w[2]);
    y = static_cast<float>(y + static_cast<double>(p[3]) * w[3]);
    out[n] = y;
    pos = (pos + inc) & POSITION_MASK_24;
  }
  // Dropping the low 8 of the 24 position bits leaves a 16-bit fraction of the period, which float
  // represents exactly. The result lies in [0, 1): position 0x800000 returns 0.5.
  return static_cast<float>((pos >> 8) * 0x1p-16);
}

// Adds a block to out in three stretches: half samples of old alone, ov samples fading from old to
// fresh, and half samples of fresh alone. old is indexed from the start of the block but fresh
// from the start of the fade. For blk 45 and ov 43, half is 1 and fresh[0] belongs to sample 1.
void crossfade_add(const float *old, const float *fresh, int32_t ov, int32_t blk, float *out) {
  int32_t half = (blk - ov) / 2;
  int32_t n = 0;
  for (int32_t k = 0; k < half; ++k, ++n)
    out[n] = static_cast<float>(static_cast<double>(out[n]) + old[n]);
  if (ov > 0) {
    float inv = static_cast<float>(1.0 / ov);
    // The weights step by 1 / ov and stop one step short of the end: for ov = 4, a runs 1, 0.75,
    // 0.5, 0.25 and b runs 0, 0.25, 0.5, 0.75.
    float a = 1.0f, b = 0.0f;
    for (int32_t k = 0; k < ov; ++k, ++n) {
      out[n] = static_cast<float>(
          out[n] + (static_cast<double>(a) * old[n] + static_cast<double>(b) * fresh[k]));
      b = static_cast<float>(static_cast<double>(b) + inv);
      a = static_cast<float>(static_cast<double>(a) - inv);
    }
  }
  for (int32_t k = 0; k < half; ++k, ++n) {
    out[n] = static_cast<float>(static_cast<double>(out[n]) + fresh[ov + k]);
  }
}

// Gives the same kind of fade as crossfade_add, but keeps the two ramps in wave and rebuilds them
// only when ov changes, since successive blocks usually share one length.
void crossfade_add_cached(WaveState *wave, const float *old, const float *fresh, int32_t ov,
                          int32_t blk, float *out) {
  // The ramps are stored in fixed arrays, so the length is limited before they are filled.
  if (ov > CROSSFADE_MAX) ov = CROSSFADE_MAX;
  if (wave->fadeLength != ov && ov > 0) {
    float inv = static_cast<float>(1.0 / ov);
    // The ramps are accumulated with the same float rounding at each step as in crossfade_add;
    // computing k / ov directly could differ in the last bits.
    float a = 1.0f, b = 0.0f;
    for (int32_t k = 0; k < ov; ++k) {
      wave->fadeOut[k] = a;
      wave->fadeIn[k] = b;
      b = static_cast<float>(static_cast<double>(b) + inv);
      a = static_cast<float>(static_cast<double>(a) - inv);
    }
  }
  wave->fadeLength = ov;
  int32_t half = (blk - ov) / 2;
  int32_t n = 0;
  for (int32_t k = 0; k < half; ++k, ++n)
    out[n] = static_cast<float>(static_cast<double>(out[n]) + old[n]);
  if (ov > 0) {
    int32_t k = 0;
#if defined(TQ8_SIMD_AVX2)
    if (simd_path() == SIMD_AVX2)
      k = fade_avx2(old + n, fresh, wave->fadeOut, wave->fadeIn, ov, out + n);
#endif
    for (; k < ov; ++k) {
      out[n + k] =
          static_cast<float>(out[n + k] + (static_cast<double>(wave->fadeOut[k]) * old[n + k] +
                                           static_cast<double>(wave->fadeIn[k]) * fresh[k]));
    }
    // The fade loop indexes with n + k and leaves n alone, so n moves past the fade here.
    n += ov;
  }
  for (int32_t k = 0; k < half; ++k, ++n) {
    out[n] = static_cast<float>(static_cast<double>(out[n]) + fresh[ov + k]);
  }
}

// Produces one block by fading from the waveform left in the table by the previous call to a new
// one built from A and ph. The table, step, tablePhase and pitchPhase in wave carry over between
// calls, so blocks must be synthesized in time order.
void synthesize_block(const float *A, const int32_t *ph, float p2, float p, float last, int32_t n2,
                      WaveState *wave, float *out, int32_t blk, int32_t ov) {
  int32_t h = (blk - ov) / 2;
  // The old waveform is needed from the block start to the end of the fade, the new one from the
  // start of the fade to the block end. Both spans are ov + h samples.
  int32_t c = ov + h;
  if (c > READOUT_MAX) c = READOUT_MAX;
  float old[READOUT_MAX];
  float fresh[READOUT_MAX];
  // The old waveform must be read before build_waveform, which overwrites the same table, and with
  // the step and phase that belong to it.
  read_waveform(old, c, wave->table, wave->step, wave->tablePhase);
  build_waveform(A, ph, n2, wave->table);
  // One table period of 256 points lasts p2 samples.
  wave->step = static_cast<float>(256.0 / p2);
  // The pitch phase counts cycles of p; one table period holds p2 / p of them.
  wave->tablePhase = static_cast<float>(h / static_cast<double>(last) + wave->pitchPhase);
  // Converts pitch cycles to table periods: with p = 40 and p2 = 120 the table holds three cycles,
  // so a phase of 0.6 cycle is 0.2 of the table.
  wave->tablePhase = static_cast<float>(static_cast<double>(p) / p2 * wave->tablePhase);
  // The read starts h samples into the block and covers ov + h, so it ends at the block boundary.
  // The phase stored here is therefore where the next call resumes this waveform as its old one.
  wave->tablePhase = read_waveform(fresh, c, wave->table, wave->step, wave->tablePhase);
  // Advance the pitch phase at the mean of the two pitches, kept in [0, 1).
  double advanced = wave->pitchPhase + blk / ((static_cast<double>(p) + last) * 0.5);
  float phase = static_cast<float>(advanced);
  // A phase that is infinite or not a number would otherwise persist through all later blocks, so
  // it restarts at 0.
  if (!std::isfinite(phase)) {
    phase = 0.0f;
  } else if (phase >= 0.0f) {
    // For example, 45 samples at pitch 40 advance the phase by 1.125 cycles, so 0.25 becomes 1.375
    // and is stored as 0.375.
    phase = static_cast<float>(phase - std::trunc(static_cast<double>(phase)));
  } else {
    // Subtracting one more before truncating moves a negative phase up into the positive range:
    // -0.25 gives trunc(-1.25) = -1 and hence 0.75.
    phase = static_cast<float>(phase - std::trunc(static_cast<double>(phase) - 1.0));
  }
  wave->pitchPhase = phase;
  crossfade_add_cached(wave, old, fresh, ov, blk, out);
}

// Splits length samples into equal blocks that move from the previous frame's pitch, voicing and
// amplitudes to the current ones, and adds each block into out. The contents already in out stay
// underneath, and samples beyond blocks * blk are not touched.
void synthesize_excitation(WaveState *wave, const float *amplitudes, const float *prevAmplitudes,
                           float pitch, float prevPitch, float pv, float prevPv, int16_t length,
                           int16_t blocks, float *out) {
  if (blocks < 1 || length < blocks) return;
  int32_t blk = length / blocks;
  // Even cross-fade length, so that blk - ov is 0 or 2.
  int32_t ov = (blk % 2 == 0) ? blk : blk - 2;
  // A block of one sample would get length -1 from the line above; it fades over its single sample
  // instead.
  if (ov < 0) ov = blk;
  int32_t half = blocks / 2;
  bool bothVoiced = pv > 0.0f && prevPv > 0.0f;
  double relativeChange =
      std::fabs((static_cast<double>(pitch) - prevPitch) / static_cast<double>(pitch));
  // synthesize_block averages this pitch with the block's own to advance the phase, so the first
  // block needs the previous frame's.
  float last = prevPitch;
  for (int32_t j = 0; j < blocks; ++j) {
    bool late = j >= half;
    // With both frames voiced the weight rises evenly, 0.25, 0.5, 0.75, 1 for four blocks.
    // Otherwise it switches from 0 to 1 at the middle, so amplitudes of a voiced and an unvoiced
    // frame are not mixed.
    float f = bothVoiced ? static_cast<float>((j + 1) / static_cast<double>(blocks))
                         : (late ? 1.0f : 0.0f);
    float v = late ? pv : prevPv;
    float p;
    // Small pitch changes glide, larger ones jump at the middle of the frame. From 50 to 55 the
    // change is 5 / 55, about 0.09, and the first of four voiced blocks uses 51.25; from 50 to 60
    // it is about 0.17, and the pitch switches.
    if (relativeChange < 0.15000000596046448) {
      p = static_cast<float>(prevPitch + (static_cast<double>(pitch) - prevPitch) * f);
    } else {
      p = late ? pitch : prevPitch;
    }
    if (p > 180.0f) p = 180.0f;
    // The negated comparison also catches a pitch that is not a number, which the test above lets
    // through.
    if (!(p >= 8.0f)) p = 8.0f;
    // The table holds m whole pitch cycles, which makes the harmonic grid m times finer for short
    // pitches. Pitch 40 gives m = 3 and p2 = 120; a pitch above 125 gives 0 and is raised to one
    // cycle. The extra grid entries let the noise band be filled more densely than the pitch
    // harmonics alone would.
    int32_t m = static_cast<int32_t>(125.0f / static_cast<double>(p));
    if (m == 0) m = 1;
    float p2 = static_cast<float>(m * static_cast<double>(p));
    int32_t n2 = harmonic_count(p2);
    // The arrays below have EXCITATION_GRID entries, so n2 must not exceed it.
    if (n2 > EXCITATION_GRID) n2 = EXCITATION_GRID;
    if (n2 < 0) n2 = 0;
    int32_t nv = voiced_harmonic_count(p, v);
    // A voicing outside 0..1 cannot push the voiced band past the grid.
    if (nv < 0) nv = 0;
    // Guarantees mv <= n2, so the noise band that starts at entry mv never has a negative length.
    if (m * nv > n2) nv = n2 / m;
    int32_t mv = m * nv;

    int32_t ph[EXCITATION_GRID];
    for (int32_t i = 0; i < mv; ++i) ph[i] = 0;
    // One true harmonic near the middle of the voiced band gets a phase of 7/256 cycle instead of
    // 0. With nv = 10 and m = 3 it is harmonic 6, entry 17. For nv >= 1 the index stays below mv.
    if (nv > 0) ph[((nv >> 1) + 1) * m - 1] = 7;

    float a1[EXCITATION_GRID];
    float a2[EXCITATION_GRID];
    float A[EXCITATION_GRID];
    // Both amplitude sets are brought to the grid of p2 first, because entry i means a different
    // frequency in each until then and the two could not be blended.
    resample_amplitudes(prevPitch, p2, n2, prevAmplitudes, a1, EXCITATION_GRID);
    resample_amplitudes(pitch, p2, n2, amplitudes, a2, EXCITATION_GRID);
    int32_t e = 0;
#if defined(TQ8_SIMD_AVX2)
    if (simd_path() == SIMD_AVX2) e = blend_avx2(a1, a2, f, n2, A);
#endif
    for (; e < n2; ++e) A[e] = static_cast<float>(a1[e] + (static_cast<double>(a2[e]) - a1[e]) * f);
    for (; e < EXCITATION_GRID; ++e) A[e] = 0.0f;
    // Voiced band: only the true harmonics of p (entries m - 1, 2m - 1, ...).
    if (m > 1) {
      // c counts grid entries since the last true harmonic. With m = 3 entries 2, 5, 8 are kept
      // and the two before each are cleared.
      for (int32_t i = 0, c = 1; i < mv; ++i, ++c) {
        if (c == m) {
          c = 0;
        } else {
          A[i] = 0.0f;
        }
      }
    }
    // Noise band: half the power of the true harmonics it replaces.
    float s = 0.0f;
    // The sum starts at the first true harmonic above the voiced band, entry mv + m - 1. If none
    // fits below n2, s stays 0 and the scaling that follows silences the band.
    for (int32_t i = mv + m - 1; i < n2; i += m) {
      s = static_cast<float>(s + static_cast<double>(A[i]) * A[i]);
    }
    // The target is for all n2 - mv entries together: if the true harmonics have a power sum of 4,
    // the whole denser band ends up with 2.
    normalize_noise_band(A + mv, n2 - mv, static_cast<float>(0.5 * s));
    int32_t seed = wave->seed;
    // Each noise entry draws one random phase, so the sequence depends on the band sizes of
    // earlier blocks. The seed is written back to wave so that the next block continues the
    // sequence rather than repeating these phases.
    for (int32_t i = mv; i < n2; ++i) ph[i] = next_random(&seed) & 255;
    wave->seed = seed;

    synthesize_block(A, ph, p2, p, last, n2, wave, out + j * blk, blk, ov);
    last = p;
  }
}
