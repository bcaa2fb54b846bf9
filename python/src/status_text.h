// Text of the codec core's status codes, for the Python exceptions.
#ifndef TQ8_PYTHON_STATUS_TEXT_H
#define TQ8_PYTHON_STATUS_TEXT_H

// The meaning of an lbc_ status; "unknown status" for a code it does not know.
const char *status_text(int status);

#endif
