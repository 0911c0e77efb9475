#pragma once
// A tool run with rights starts with every signal's default action and none
// blocked, whatever the program that started it ignored or blocked: an
// ignored SIGCHLD, say, passes across exec and would leave the tool unable
// to wait for children of its own. Header only: the privileged helper needs
// nothing but the C library.
#include <csignal>
#include <spawn.h>

namespace maclinux {

// Sets attributes (initialised by the caller) to give a spawned tool those
// signals.
inline void giveDefaultSignals(posix_spawnattr_t* attributes)
{
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(attributes, &all);
    posix_spawnattr_setsigmask(attributes, &none);
    posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

} // namespace maclinux
