// SPDX-License-Identifier: BSD-2-Clause
// rtptq8pay / rtptq8depay: TQ8 frames in RTP, packed bit-tight with no
// payload header (docs/rtp-tq8.md), at a clock rate of 8000 Hz.
//
// The payloader gathers frames-per-packet slots and sends them as one
// payload stamped with its first frame's time; the end of the stream sends
// what is gathered. (GStreamer's audio payload helper counts whole
// milliseconds, and a frame lasts 22.5 ms, so it is not used.)
//
// The depayloader applies the receiver's loss rule to each packet in
// order: the frames lost before an accepted packet take their place in the
// output's timestamps (and go downstream as a GAP event), and tq8dec
// conceals them; late and duplicate packets are dropped; a
// payload that does not unpack is dropped with a warning, and its frames
// count as lost when the next packet comes.
#include <gst/rtp/gstrtpbasedepayload.h>
#include <gst/rtp/gstrtpbasepayload.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <cstdlib>
#include <cstring>

#include <tq8container/frame_pack.h>
#include <tq8container/rtp_tq8.h>

#include "tq8gst.h"

// Implements two GStreamer elements on the RTP base classes, which own the pads and call the hooks
// set in each class_init. On the sending side, pay_handle_buffer copies slots into the element and
// pay_flush turns them into one packet. On the receiving side, depay_process unpacks a packet,
// asks the receiver state for a verdict and returns a buffer stamped from a running clock. The
// sides share no state but agree through the caps: the "frames" string written by pay_set_caps is
// what depay_set_caps reads. Both elements clear their per-stream state on READY to PAUSED.
#define GST_CAT_DEFAULT tq8_gst_debug

// Common to both elements' templates; the payloader adds a payload type range, the depayloader
// leaves it open. G_STRINGIFY pastes the rate into the text, so LBC_SAMPLE_RATE has to expand to a
// plain number.
#define TQ8_GST_RTP_CAPS                                                                   \
  "application/x-rtp, media = (string) audio, encoding-name = (string) TQ8, clock-rate = " \
  "(int) " G_STRINGIFY(LBC_SAMPLE_RATE)

namespace {

// GObject reserves property id 0, so real ids start at 1.
enum { PROP_0, PROP_FRAMES_PER_PACKET };

// The largest payload: every frame of the largest class.
const gsize kPayloadCapacity = (TQ8_RTP_MAX_FRAMES_PER_PACKET * LBC_MAX_FRAME_BITS + 7) / 8;

}  // namespace

/* ---- Payloader ---- */

struct GstRtpTq8Pay {
  // Has to stay the first member: the hooks cast between the base pointer and this struct.
  GstRTPBasePayload parent;
  guint framesPerPacket;  // property, under the object lock
  // Has room for the property's maximum; count stays within it because pay_handle_buffer flushes
  // as soon as count reaches framesPerPacket.
  guint8 slots[TQ8_RTP_MAX_FRAMES_PER_PACKET * LBC_SLOT_BYTES];
  guint count;         // slots gathered
  GstClockTime first;  // timestamp of the first gathered slot
  // Cleared only once a packet has been built with it, so a failed pack leaves it for the next
  // one.
  gboolean marker;     // the next packet starts the stream
};

struct GstRtpTq8PayClass {
  GstRTPBasePayloadClass parent_class;
};

G_DEFINE_TYPE(GstRtpTq8Pay, gst_rtp_tq8_pay, GST_TYPE_RTP_BASE_PAYLOAD)

static GstStaticPadTemplate pay_sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(TQ8_GST_CODED_CAPS));

// 96 to 127 is RTP's dynamic payload type range, for formats without a fixed number.
static GstStaticPadTemplate pay_src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS(TQ8_GST_RTP_CAPS ", payload = (int) [ 96, 127 ]"));

// Copies the property under the lock, since an application thread may set it while the streaming
// thread runs.
static guint pay_frames(GstRtpTq8Pay *self) {
  GST_OBJECT_LOCK(self);
  guint frames = self->framesPerPacket;
  GST_OBJECT_UNLOCK(self);
  return frames;
}

// Announces the packet size downstream. For ptime at 180 samples a frame, one frame gives (180000
// + 7999) / 8000 = 23 ms, and two give exactly 45 ms, because the added 7999 lifts only a
// fractional result.
static gboolean pay_set_caps(GstRTPBasePayload *payload, GstCaps *caps) {
  (void)caps;
  GstRtpTq8Pay *self = reinterpret_cast<GstRtpTq8Pay *>(payload);
  guint frames = pay_frames(self);
  gst_rtp_base_payload_set_options(payload, "audio", TRUE, "TQ8", LBC_SAMPLE_RATE);
  // ptime: 22.5 ms a frame, rounded up to whole milliseconds.
  guint ptime = (frames * LBC_FRAME_SAMPLES * 1000 + LBC_SAMPLE_RATE - 1) / LBC_SAMPLE_RATE;
  // Sent as a string because SDP format parameters are strings in RTP caps; the caps take their
  // own copy, so the text is freed here.
  gchar *text = g_strdup_printf("%u", frames);
  gboolean ok = gst_rtp_base_payload_set_outcaps(payload, "frames", G_TYPE_STRING, text, "ptime",
                                                 G_TYPE_UINT, ptime, nullptr);
  g_free(text);
  return ok;
}

// Sends the gathered slots as one packet and empties the store. With nothing gathered it succeeds
// without sending, so the end of a stream that fell on a packet boundary adds no empty packet.
static GstFlowReturn pay_flush(GstRtpTq8Pay *self) {
  if (self->count == 0) return GST_FLOW_OK;
  guint8 packed[kPayloadCapacity];
  size_t bytes = 0;
  Tq8cStatus status = tq8_rtp_pack(self->slots, self->count, packed, sizeof packed, &bytes);
  guint count = self->count;
  // Cleared before the status check: a failed pack then discards its slots, where a count left at
  // the maximum would make the next copy run past the slots array. The local count keeps the
  // number for the duration.
  self->count = 0;
  if (status != TQ8C_OK) {
    GST_ELEMENT_ERROR(self, STREAM, ENCODE, ("Cannot pack TQ8 frames into a payload"),
                      ("%s", tq8c_status_text(status)));
    return GST_FLOW_ERROR;
  }
  GstRTPBasePayload *payload = GST_RTP_BASE_PAYLOAD(self);
  // The size is the payload alone, without padding or CSRC entries; the base class adds the
  // header's room.
  GstBuffer *out = gst_rtp_base_payload_allocate_output_buffer(payload, bytes, 0, 0);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  gst_rtp_buffer_map(out, GST_MAP_WRITE, &rtp);
  std::memcpy(gst_rtp_buffer_get_payload(&rtp), packed, bytes);
  if (self->marker) gst_rtp_buffer_set_marker(&rtp, TRUE);
  // The payload pointer is valid only while mapped, and the buffer must be unmapped before it is
  // pushed.
  gst_rtp_buffer_unmap(&rtp);
  self->marker = FALSE;
  // The base class derives the packet's RTP timestamp from this PTS.
  GST_BUFFER_PTS(out) = self->first;
  GST_BUFFER_DURATION(out) = tq8_gst_frames_duration(count);
  // The push takes ownership of the buffer, so it is not touched or released afterwards.
  return gst_rtp_base_payload_push(payload, out);
}

// Owns the incoming buffer and releases it on every path. Slots may straddle buffers and packets:
// with 3 frames per packet, a 4-slot buffer at time 0 sends slots 0 to 2 stamped 0, then keeps
// slot 3 with first = 67.5 ms for the next packet.
static GstFlowReturn pay_handle_buffer(GstRTPBasePayload *payload, GstBuffer *buffer) {
  GstRtpTq8Pay *self = reinterpret_cast<GstRtpTq8Pay *>(payload);
  guint frames = pay_frames(self);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_buffer_unref(buffer);
    return GST_FLOW_ERROR;
  }
  GstClockTime pts = GST_BUFFER_PTS(buffer);
  GstFlowReturn flow = GST_FLOW_OK;
  gsize slots = map.size / LBC_SLOT_BYTES;
  // A failed or refused push ends the loop, and that flow result goes back upstream.
  for (gsize i = 0; i < slots && flow == GST_FLOW_OK; ++i) {
    if (self->count == 0)
      self->first = GST_CLOCK_TIME_IS_VALID(pts) ? pts + tq8_gst_frames_duration(i) : pts;
    std::memcpy(self->slots + self->count * LBC_SLOT_BYTES, map.data + i * LBC_SLOT_BYTES,
                LBC_SLOT_BYTES);
    self->count += 1;
    // Compared with >= because the property is read again for each buffer and may have dropped
    // below what is already gathered.
    if (self->count >= frames) flow = pay_flush(self);
  }
  gst_buffer_unmap(buffer, &map);
  gst_buffer_unref(buffer);
  return flow;
}

static gboolean pay_sink_event(GstRTPBasePayload *payload, GstEvent *event) {
  GstRtpTq8Pay *self = reinterpret_cast<GstRtpTq8Pay *>(payload);
  // Has to come before the parent's handler, which forwards the EOS: no packet may follow it
  // downstream.
  if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) pay_flush(self);
  // Slots gathered before a flush belong to the old position and must not share a packet with what
  // comes after.
  if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) self->count = 0;
  return GST_RTP_BASE_PAYLOAD_CLASS(gst_rtp_tq8_pay_parent_class)->sink_event(payload, event);
}

static GstStateChangeReturn pay_change_state(GstElement *element, GstStateChange transition) {
  GstRtpTq8Pay *self = reinterpret_cast<GstRtpTq8Pay *>(element);
  // Done before chaining up, since the parent's transition activates the pads and data may then
  // arrive.
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    self->count = 0;
    self->marker = TRUE;
  }
  return GST_ELEMENT_CLASS(gst_rtp_tq8_pay_parent_class)->change_state(element, transition);
}

static void pay_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  GstRtpTq8Pay *self = reinterpret_cast<GstRtpTq8Pay *>(object);
  if (id == PROP_FRAMES_PER_PACKET) {
    GST_OBJECT_LOCK(self);
    self->framesPerPacket = g_value_get_uint(value);
    GST_OBJECT_UNLOCK(self);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void pay_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  GstRtpTq8Pay *self = reinterpret_cast<GstRtpTq8Pay *>(object);
  if (id == PROP_FRAMES_PER_PACKET)
    g_value_set_uint(value, pay_frames(self));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

static void gst_rtp_tq8_pay_class_init(GstRtpTq8PayClass *klass) {
  GObjectClass *object = G_OBJECT_CLASS(klass);
  GstElementClass *element = GST_ELEMENT_CLASS(klass);
  GstRTPBasePayloadClass *base = GST_RTP_BASE_PAYLOAD_CLASS(klass);
  object->set_property = pay_set_property;
  object->get_property = pay_get_property;
  // The 1 to maximum range is also what protects the slots array: GObject does not let an
  // out-of-range value through to pay_set_property.
  g_object_class_install_property(
      object, PROP_FRAMES_PER_PACKET,
      g_param_spec_uint("frames-per-packet", "Frames per packet",
                        "TQ8 frames (22.5 ms each) in one RTP packet; the caps' \"frames\"", 1,
                        TQ8_RTP_MAX_FRAMES_PER_PACKET, TQ8_RTP_DEFAULT_FRAMES_PER_PACKET,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                 GST_PARAM_MUTABLE_READY)));
  // The base class builds its pads from the templates named "sink" and "src", so those names are
  // fixed.
  gst_element_class_add_static_pad_template(element, &pay_sink_template);
  gst_element_class_add_static_pad_template(element, &pay_src_template);
  gst_element_class_set_static_metadata(element, "RTP TQ8 payloader", "Codec/Payloader/Network/RTP",
                                        "Puts TQ8 frames into RTP packets, packed bit-tight",
                                        "TQ8");
  element->change_state = pay_change_state;
  base->set_caps = pay_set_caps;
  base->handle_buffer = pay_handle_buffer;
  base->sink_event = pay_sink_event;
}

static void gst_rtp_tq8_pay_init(GstRtpTq8Pay *self) {
  self->framesPerPacket = TQ8_RTP_DEFAULT_FRAMES_PER_PACKET;
  self->count = 0;
  self->first = GST_CLOCK_TIME_NONE;
  self->marker = TRUE;
}

/* ---- Depayloader ---- */

struct GstRtpTq8Depay {
  GstRTPBaseDepayload parent;
  // Loss-rule state, advanced by tq8_rtp_receive and cleared by depay_reset.
  Tq8RtpReceiver receiver;
  // The output's timeline, one frame after another from the first
  // packet's arrival: lost frames take their place in it, so the gaps the
  // decoder sees are the loss rule's.
  gboolean based;
  // PTS of the next output frame; meaningful only while based is true.
  GstClockTime next;
  guint64 malformed;  // packets dropped because their payload did not unpack
};

struct GstRtpTq8DepayClass {
  GstRTPBaseDepayloadClass parent_class;
};

G_DEFINE_TYPE(GstRtpTq8Depay, gst_rtp_tq8_depay, GST_TYPE_RTP_BASE_DEPAYLOAD)

static GstStaticPadTemplate depay_sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(TQ8_GST_RTP_CAPS));

static GstStaticPadTemplate depay_src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(TQ8_GST_CODED_CAPS));

// Forgets the stream's sequence and timeline but not the malformed count. With based false, the
// next accepted packet sets a new starting time.
static void depay_reset(GstRtpTq8Depay *self, guint32 framesPerPacket) {
  std::memset(&self->receiver, 0, sizeof self->receiver);
  self->receiver.framesPerPacket = framesPerPacket;
  self->based = FALSE;
}

// Starts the receiver afresh with the caps' packet size. A missing, non-numeric or out-of-range
// "frames" leaves the default in place: atoi gives 0 for text such as "abc", which fails the range
// test.
static gboolean depay_set_caps(GstRTPBaseDepayload *depayload, GstCaps *caps) {
  GstRtpTq8Depay *self = reinterpret_cast<GstRtpTq8Depay *>(depayload);
  GstStructure *s = gst_caps_get_structure(caps, 0);
  // The session's frames per packet, for loss the timestamps cannot tell.
  guint32 frames = TQ8_RTP_DEFAULT_FRAMES_PER_PACKET;
  const gchar *text = gst_structure_get_string(s, "frames");
  gint value = 0;
  // SDP parameters come as strings in RTP caps; an integer is taken too.
  if (text)
    value = std::atoi(text);
  else
    (void)gst_structure_get_int(s, "frames", &value);
  if (value >= 1 && value <= TQ8_RTP_MAX_FRAMES_PER_PACKET) frames = static_cast<guint32>(value);
  depay_reset(self, frames);
  GstCaps *out = gst_caps_from_string(TQ8_GST_CODED_CAPS);
  gboolean ok = gst_pad_set_caps(GST_RTP_BASE_DEPAYLOAD_SRCPAD(depayload), out);
  // Setting the pad's caps does not take this reference, so it is released here.
  gst_caps_unref(out);
  return ok;
}

// Turns one packet into one buffer of slots, or returns null to output nothing. Unpacking comes
// first because the loss rule needs the frame count, so a malformed payload returns before the
// receiver state is touched.
static GstBuffer *depay_process(GstRTPBaseDepayload *depayload, GstRTPBuffer *rtp) {
  GstRtpTq8Depay *self = reinterpret_cast<GstRtpTq8Depay *>(depayload);
  guint8 slots[TQ8_RTP_MAX_FRAMES_PER_PACKET * LBC_SLOT_BYTES];
  size_t count = 0;
  Tq8cStatus status = tq8_rtp_unpack(static_cast<const uint8_t *>(gst_rtp_buffer_get_payload(rtp)),
                                     gst_rtp_buffer_get_payload_len(rtp), slots,
                                     TQ8_RTP_MAX_FRAMES_PER_PACKET, &count);
  if (status != TQ8C_OK) {
    self->malformed += 1;
    GST_ELEMENT_WARNING(self, STREAM, DECODE, ("Malformed TQ8 RTP payload dropped"),
                        ("packet %u: %s; its frames are concealed", gst_rtp_buffer_get_seq(rtp),
                         tq8c_status_text(status)));
    return nullptr;
  }
  guint16 sequence = gst_rtp_buffer_get_seq(rtp);
  guint32 timestamp = gst_rtp_buffer_get_timestamp(rtp);
  int verdict = TQ8_RTP_ACCEPT;
  uint32_t lost = 0;
  if (tq8_rtp_receive(&self->receiver, sequence, timestamp, static_cast<uint32_t>(count), &verdict,
                      &lost) != TQ8C_OK)
    return nullptr;
  if (verdict == TQ8_RTP_LATE) {
    GST_DEBUG_OBJECT(self, "late packet %u dropped", sequence);
    return nullptr;
  }
  // Reached only by an accepted packet, so a dropped one cannot set the start. Later arrival times
  // are not used, which keeps network jitter out of the output timestamps.
  if (!self->based) {
    GstClockTime arrival = GST_BUFFER_PTS(rtp->buffer);
    self->based = TRUE;
    self->next = GST_CLOCK_TIME_IS_VALID(arrival) ? arrival : 0;
  }
  // The gap must go out before the packet's buffer. With next at 45 ms and 2 frames lost, the
  // event covers 45 to 90 ms; a 3-frame packet is then stamped 90 ms and leaves next at 157.5 ms.
  if (lost > 0) {
    GstClockTime duration = tq8_gst_frames_duration(lost);
    GST_DEBUG_OBJECT(self, "%u frames lost before packet %u", lost, sequence);
    gst_pad_push_event(GST_RTP_BASE_DEPAYLOAD_SRCPAD(depayload),
                       gst_event_new_gap(self->next, duration));
    self->next += duration;
  }
  GstBuffer *out = gst_buffer_new_memdup(slots, count * LBC_SLOT_BYTES);
  // The base class fills in its own timestamp only where none is set, so this one stands.
  GST_BUFFER_PTS(out) = self->next;
  GST_BUFFER_DURATION(out) = tq8_gst_frames_duration(count);
  self->next += GST_BUFFER_DURATION(out);
  return out;
}

static GstStateChangeReturn depay_change_state(GstElement *element, GstStateChange transition) {
  GstRtpTq8Depay *self = reinterpret_cast<GstRtpTq8Depay *>(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    // Keeps the frames per packet already known, as the reset would otherwise zero it with the
    // rest of the receiver.
    depay_reset(self, self->receiver.framesPerPacket);
    self->malformed = 0;
  }
  return GST_ELEMENT_CLASS(gst_rtp_tq8_depay_parent_class)->change_state(element, transition);
}

static void gst_rtp_tq8_depay_class_init(GstRtpTq8DepayClass *klass) {
  GstElementClass *element = GST_ELEMENT_CLASS(klass);
  GstRTPBaseDepayloadClass *base = GST_RTP_BASE_DEPAYLOAD_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &depay_sink_template);
  gst_element_class_add_static_pad_template(element, &depay_src_template);
  gst_element_class_set_static_metadata(
      element, "RTP TQ8 depayloader", "Codec/Depayloader/Network/RTP",
      "Takes TQ8 frames out of RTP packets; lost packets go on as GAP events for the decoder to "
      "conceal",
      "TQ8");
  element->change_state = depay_change_state;
  base->set_caps = depay_set_caps;
  // This hook receives the packet already mapped, so depay_process neither maps nor releases it.
  base->process_rtp_packet = depay_process;
}

static void gst_rtp_tq8_depay_init(GstRtpTq8Depay *self) {
  self->malformed = 0;
  depay_reset(self, TQ8_RTP_DEFAULT_FRAMES_PER_PACKET);
}

// Registers both element names; if the first fails, the second is not tried and plugin_init
// reports failure.
gboolean tq8_gst_register_rtp(GstPlugin *plugin) {
  return gst_element_register(plugin, "rtptq8pay", GST_RANK_SECONDARY,
                              gst_rtp_tq8_pay_get_type()) &&
         gst_element_register(plugin, "rtptq8depay", GST_RANK_SECONDARY,
                              gst_rtp_tq8_depay_get_type());
}
