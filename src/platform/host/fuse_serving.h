#pragma once
// The threads that answer a FUSE session's requests. One thread at a time reads the next request and answers it
// itself, so that a program's requests one after another are taken by a thread that just ran: the kernel hands a
// request to whichever reader has waited longest, and waking that one costs more than the request on a quiet
// machine. A request that may wait on something else hands the reading on first (`may_wait`).

struct fuse_session;

namespace dovrik::platform::host {

// Serves `session` until it ends, on at most `most` threads at once; returns once every thread has ended.
void serve_session(fuse_session* session, unsigned most);

// Called inside a request that may wait (for the network, another request, an answer of the service): another
// thread goes on reading while this one waits. Does nothing outside a serving thread or when called again.
void may_wait();

}  // namespace dovrik::platform::host
