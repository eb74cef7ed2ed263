// Runs a program while the simulated webcam is on the bus, its frame clock on whenever the
// program streams:   ox2-with-simulated-webcam PROGRAM [ARGUMENTS...]
// Must itself run under umockdev-wrapper; the program inherits the simulated bus.
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/usbsim_webcam.h"

extern char** environ;

int main(int argc, char** argv) try {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    usbsim::testbed bench;
    auto cam = ox2_test::add_webcam(bench);
    std::atomic<bool> finished{false};
    std::thread frame_clock([&] {
        bool on = false;
        while (!finished) {
            if (cam->stream_at(0).wait_streaming(!on, std::chrono::milliseconds(100))) {
                on = !on;
                cam->stream_at(0).set_frame_clock(on);
            }
        }
    });
    pid_t child = 0;
    int status = 0;
    const int rc = posix_spawn(&child, argv[1], nullptr, nullptr, argv + 1, environ);
    if (rc == 0) waitpid(child, &status, 0);
    finished = true;
    frame_clock.join();
    if (rc != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[1]);
        return 127;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
} catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
}
