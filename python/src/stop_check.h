// What a long call asks between its pieces: whether to stop there (the
// caller was interrupted, or the interpreter is exiting).
#ifndef TQ8_PYTHON_STOP_CHECK_H
#define TQ8_PYTHON_STOP_CHECK_H

struct StopCheck {
  bool (*stop)(void *user);
  void *user;
};

// True when check is given and says stop.
inline bool stop_requested(const StopCheck *check) { return check && check->stop(check->user); }

#endif
