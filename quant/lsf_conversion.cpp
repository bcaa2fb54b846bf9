// SPDX-License-Identifier: BSD-2-Clause
// Line spectral frequencies of an inverse-filter polynomial.
//
// A(z) is split into its symmetric and antisymmetric parts P and Q, whose
// roots lie on the unit circle and interlace. Each half is rewritten as a
// polynomial in x = 2 cos(omega); its largest roots are found by Newton's
// method with deflation, alternately from P and Q starting at x = 2, and
// (orders 8..14) the last four roots of each half in closed form.
//
// Precision: every named intermediate is rounded to float; the arithmetic
// of one formula is done in double.
#include "quant/lsf_conversion.h"

#include <cmath>

namespace {

enum { MAX_HALF = LSF_CONVERSION_MAX_ORDER / 2 };

float to_float(double v) { return static_cast<float>(v); }

// Coefficients t[0..m] in x = 2 cos(omega) of P[0] + sum_j P[j] C_j(x),
// where C_j(x) = z^j + z^-j = 2 T_j(x / 2). C_j's coefficients follow from
// C_1 = x, C_2 = x^2 - 2, C_(j+1) = x C_j - C_(j-1). Each t is accumulated
// in double over j ascending and rounded once; for m = 5 this is
// t0 = P0 - 2 P2 + 2 P4, t1 = P1 - 3 P3 + 5 P5, t2 = P2 - 4 P4,
// t3 = P3 - 5 P5, t4 = P4, t5 = P5.
// cheb[j][i]: coefficient of x^i in C_j, small integers (exact in double).
struct ChebyshevTable {
  double cheb[MAX_HALF + 1][MAX_HALF + 1];
};

constexpr ChebyshevTable make_chebyshev_table() {
  ChebyshevTable table = {};
  table.cheb[0][0] = 2.0;
  table.cheb[1][1] = 1.0;
  for (int j = 2; j <= MAX_HALF; ++j) {
    for (int i = 0; i <= j; ++i) {
      const double shifted = i > 0 ? table.cheb[j - 1][i - 1] : 0.0;
      table.cheb[j][i] = shifted - table.cheb[j - 2][i];
    }
  }
  return table;
}

// The same for every call: made at compile time.
constexpr ChebyshevTable kChebyshev = make_chebyshev_table();

void chebyshev_form(const float *half, int m, float *t) {
  const auto &cheb = kChebyshev.cheb;
  for (int i = 0; i <= m; ++i) {
    double sum = i == 0 ? static_cast<double>(half[0]) : 0.0;
    for (int j = 1; j <= m; ++j) {
      if (cheb[j][i] != 0.0) sum += cheb[j][i] * half[j];
    }
    t[i] = to_float(sum);
  }
}

void write_fallback(int order, float fs, float *lsf) {
  for (int i = 0; i < order; ++i) lsf[i] = to_float((i + 0.5) * fs / (2.0 * order));
}

}  // namespace

int newton_root(float *x, int d, const float *t, float *q) {
  int status = 1;
  float v = 0.0f;
  float xv = *x;
  for (int iteration = 0; iteration < 15 && status == 1; ++iteration) {
    // Horner's scheme with synthetic division: v = value, g = derivative,
    // q = quotient by (x - xv).
    q[d - 1] = t[d];
    v = t[d];
    float g = t[d];
    v = to_float(static_cast<double>(v) * xv + t[d - 1]);
    for (int j = d - 2; j >= 0; --j) {
      q[j] = v;
      g = to_float(static_cast<double>(g) * xv + v);
      v = to_float(static_cast<double>(v) * xv + t[j]);
    }
    if (g == 0.0f) {
      status = -1;
    } else {
      float step = to_float(static_cast<double>(v) / g);
      xv = to_float(static_cast<double>(xv) - step);
      // Signed test: a step upwards also ends the search.
      if (step <= 1e-6f) status = 0;
    }
  }
  if (std::fabs(v) >= 0.01) status = -1;
  *x = xv;
  return status;
}

void quartic_roots(const float *c, float *roots) {
  const float b3 = to_float(static_cast<double>(c[3]) / c[4]);
  const float b2 = to_float(static_cast<double>(c[2]) / c[4]);
  const float b1 = to_float(static_cast<double>(c[1]) / c[4]);
  const float b0 = to_float(static_cast<double>(c[0]) / c[4]);
  // Resolvent cubic y^3 + e2 y^2 + e1 y + e0.
  const double B3 = b3, B2 = b2, B1 = b1, B0 = b0;
  const float e2 = to_float(-B2);
  const float e1 = to_float(B3 * B1 - 4.0 * B0);
  const float e0 = to_float(4.0 * B2 * B0 - B3 * B3 * B0 - B1 * B1);
  // Depressed form and its largest root by the trigonometric formula.
  const float s = to_float(e2 / 3.0);
  const float P = to_float(e1 - static_cast<double>(e2) * s);
  const double S = s;
  const float Q = to_float(2.0 * S * S * S - e1 * S + e0);
  const float M = to_float(2.0 * std::sqrt(-static_cast<double>(P) / 3.0));
  const float theta = to_float(std::acos(3.0 * Q / (static_cast<double>(P) * M)));
  const float y = to_float(M * std::cos(theta / 3.0) - s);
  // Split into two quadratics.
  const float h = to_float(B3 / 2.0);
  const float R = to_float(std::sqrt(B3 * B3 / 4.0 - B2 + y));
  const float D = to_float((static_cast<double>(h) * y - B1) / R);
  const float f1 = to_float(static_cast<double>(R) - h);
  const float s1 =
      to_float(std::sqrt(static_cast<double>(f1) * f1 - 2.0 * (static_cast<double>(y) - D)));
  const float f2 = to_float(static_cast<double>(R) + h);
  const float s2 =
      to_float(std::sqrt(static_cast<double>(f2) * f2 - 2.0 * (static_cast<double>(y) + D)));
  roots[0] = to_float((static_cast<double>(f1) + s1) / 2.0);
  roots[1] = to_float((static_cast<double>(f1) - s1) / 2.0);
  roots[2] = to_float((-static_cast<double>(f2) + s2) / 2.0);
  roots[3] = to_float((-static_cast<double>(f2) - s2) / 2.0);
}

int lpc_to_lsf(const float *a, int order, float fs, float *lsf) {
  if (order < 2 || order > LSF_CONVERSION_MAX_ORDER || order % 2 != 0) {
    write_fallback(order < 0 ? 0 : order, fs, lsf);
    return 1;
  }
  const int m = order / 2;
  const bool closedForm = order >= 8 && order <= 14;
  const int stopDegree = closedForm ? 4 : 1;

  // Symmetric and antisymmetric halves with the trivial roots z = -1 and
  // z = 1 divided out; P[j] = p'(m - j), so P[m] = Q[m] = 1.
  float pPrime[MAX_HALF + 1];
  float qPrime[MAX_HALF + 1];
  pPrime[0] = qPrime[0] = 1.0f;
  for (int k = 1; k <= m; ++k) {
    const double sum = static_cast<double>(a[k]) + a[order + 1 - k];
    const double diff = static_cast<double>(a[k]) - a[order + 1 - k];
    pPrime[k] = to_float(sum - pPrime[k - 1]);
    qPrime[k] = to_float(diff + qPrime[k - 1]);
  }
  float pHalf[MAX_HALF + 1];
  float qHalf[MAX_HALF + 1];
  for (int j = 0; j <= m; ++j) {
    pHalf[j] = pPrime[m - j];
    qHalf[j] = qPrime[m - j];
  }
  float pPoly[MAX_HALF + 1];
  float qPoly[MAX_HALF + 1];
  chebyshev_form(pHalf, m, pPoly);
  chebyshev_form(qHalf, m, qPoly);

  float roots[LSF_CONVERSION_MAX_ORDER];
  int count = 0;
  bool failed = false;
  float x = 2.0f;
  float quotient[MAX_HALF];
  int d = m;
  for (; d > stopDegree; --d) {
    if (newton_root(&x, d, pPoly, quotient) != 0) failed = true;
    roots[count++] = x;
    for (int j = 0; j < d; ++j) pPoly[j] = quotient[j];
    if (newton_root(&x, d, qPoly, quotient) != 0) failed = true;
    roots[count++] = x;
    for (int j = 0; j < d; ++j) qPoly[j] = quotient[j];
  }
  if (closedForm) {
    float pRoots[4];
    float qRoots[4];
    quartic_roots(pPoly, pRoots);
    quartic_roots(qPoly, qRoots);
    for (int i = 0; i < 4; ++i) {
      roots[count++] = pRoots[i];
      roots[count++] = qRoots[i];
    }
  } else if (pPoly[1] == 0.0f || qPoly[1] == 0.0f) {
    failed = true;
  } else {
    roots[count++] = to_float(-static_cast<double>(pPoly[0]) / pPoly[1]);
    roots[count++] = to_float(-static_cast<double>(qPoly[0]) / qPoly[1]);
  }

  // The roots must lie inside (-2, 2) and descend (equal neighbours pass).
  // A root that is not a finite number (a square root or arc cosine of the
  // closed form outside its domain) fails the conversion wherever it lies.
  if (!failed) {
    if (!(roots[0] < 2.0f) || !(roots[order - 1] > -2.0f)) failed = true;
    for (int i = 0; i < order && !failed; ++i) {
      if (!std::isfinite(roots[i])) failed = true;
      if (i > 0 && roots[i] > roots[i - 1]) failed = true;
    }
  }
  if (failed) {
    write_fallback(order, fs, lsf);
    return 1;
  }
  for (int i = 0; i < order; ++i) {
    lsf[i] = to_float(std::acos(static_cast<double>(roots[i]) / 2.0) * fs *
                      static_cast<double>(0.15915494f));
  }
  return 0;
}
