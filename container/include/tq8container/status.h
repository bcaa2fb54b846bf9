// SPDX-License-Identifier: BSD-2-Clause
/* Status codes of the TQ8 container library (frame packing, Ogg TQ8, RTP
 * payloads). Every operation returns a Tq8cStatus: TQ8C_OK, a warning
 * (TQ8C_W_*: the call did its work, with a remark) or an error (TQ8C_E_*:
 * nothing was changed, unless the function's text says otherwise).
 * tq8c_status_text gives a text for each. Usable from C and C++. */
#ifndef TQ8CONTAINER_STATUS_H
#define TQ8CONTAINER_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t Tq8cStatus;

enum {
  TQ8C_OK = 0,
  /* Results that are not failures. */
  TQ8C_NEED_DATA = 1,     /* reader: feed more bytes (or end the input) */
  TQ8C_END = 2,           /* reader: the stream ended with its last page */
  TQ8C_HEADERS = 3,       /* reader: both headers read, info and tags ready */
  TQ8C_W_TRUNCATED = 100, /* reader: the input ended inside the stream; the
                             whole frames before the cut were delivered */
  /* Errors. */
  TQ8C_E_NULL_ARGUMENT = 200,    /* a required pointer is null */
  TQ8C_E_NO_MEMORY = 201,        /* a create operation could not allocate */
  TQ8C_E_NO_ROOM = 202,          /* the output does not have the capacity */
  TQ8C_E_BAD_ARGUMENT = 203,     /* an option or argument out of its range */
  TQ8C_E_SLOT_PADDING = 210,     /* a slot has nonzero bits after its frame */
  TQ8C_E_PACKET_TRUNCATED = 211, /* packed bytes end inside a frame */
  TQ8C_E_PACKET_PADDING = 212,   /* packed bytes end with nonzero padding bits */
  TQ8C_E_BAD_TAG = 220,          /* a tag is not NAME=VALUE with a valid NAME */
  TQ8C_E_BAD_LENGTH = 221,       /* writer: the length does not fit the frames */
  TQ8C_E_SINK = 222,             /* writer: the output callback failed */
  TQ8C_E_STATE = 223,            /* the call does not fit the object's state */
  TQ8C_E_NOT_OGG = 230,          /* reader: the input is not an Ogg stream */
  TQ8C_E_NOT_TQ8 = 231,          /* reader: an Ogg stream without a TQ8 header first */
  TQ8C_E_BAD_HEADER = 232,       /* reader: the identification header is wrong */
  TQ8C_E_BAD_TAGS = 233,         /* reader: the comment header is missing or wrong */
  TQ8C_E_VERSION = 234,          /* reader: a mapping version this reader cannot read */
  TQ8C_E_MULTIPLE_STREAMS = 235, /* reader: a second logical stream */
  TQ8C_E_TOO_LARGE = 236,        /* reader: a packet larger than a reader accepts */
  TQ8C_E_READ = 237,             /* seek: the source's read callback failed */
  TQ8C_E_NOT_FOUND = 238         /* seek: no audio page in the source */
};

/* A short English text for a status; "unknown status" for other values.
 * Never null; the text is static. */
const char *tq8c_status_text(Tq8cStatus status);

/* 1 for TQ8C_E_* codes, 0 for TQ8C_OK, the results and the warnings. */
int tq8c_is_error(Tq8cStatus status);

#ifdef __cplusplus
}
#endif

#endif
