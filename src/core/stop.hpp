// Ends of the run other than the normal one.
#pragma once

namespace ko5 {

// Aborts every process of the run after a fatal error; the caller prints its message first.
[[noreturn]] void stopko5();

// Every process meets at a barrier, then aborts the run: for checks that every process
// makes alike, so that rank 0's message is out before any process ends.
[[noreturn]] void stop_after_barrier();

// The early stops (55555 initial conditions only, 55556 restart written at start): every
// process meets at a barrier, writes "STOP <code>" on standard error and ends with the
// exit status code % 256, without finalising MPI.
[[noreturn]] void stop_with_code(int code);

}  // namespace ko5
