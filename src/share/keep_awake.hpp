#pragma once
// Keeps the computer from sleeping while a share runs: one thread of the process holds the
// system's sleep inhibitor until it is released. Thread-safe: a process-wide lock serialises
// start and release.
namespace vt::share {

// Returns once a keep-awake thread runs and has made its request; a second start while one runs
// changes nothing.
void start_keep_awake();

// Returns at once; the running thread withdraws its request on its own.
void release_keep_awake();

}  // namespace vt::share
