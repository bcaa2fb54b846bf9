// SPDX-License-Identifier: BSD-2-Clause
// What a long call asks between its pieces: whether to stop there (for
// the Python package: the caller was interrupted, or the interpreter is
// exiting). A null check never stops.
#ifndef TQ8_CLIENT_STOP_CHECK_H
#define TQ8_CLIENT_STOP_CHECK_H

struct StopCheck {
  bool (*stop)(void *user);
  void *user;
};

// True when check is given and says stop.
inline bool stop_requested(const StopCheck *check) { return check && check->stop(check->user); }

#endif
