// A software device of the example's own: a depth and a colour sensor that show a ball moving in
// front of a wall, so the program has something real to stream when no camera is connected.
#pragma once
#include <atomic>
#include <thread>

#include "liborvix2/ox2.hpp"

class synthetic_camera {
public:
    static constexpr int width = 320;
    static constexpr int height = 240;
    static constexpr int fps = 30;

    synthetic_camera();
    ~synthetic_camera();

    const ox2::device& device() const { return device_; }

    // Frames flow from a thread of this object while it produces; start the sensors first. With a
    // count, exactly that many frames per stream (so a recording of it is always the same length).
    void start_producing(long frames = 0);
    void stop_producing();

private:
    void produce(long frames);
    void push_depth(int number, double timestamp, double phase);
    void push_colour(int number, double timestamp, double phase);

    ox2::software_device device_;
    ox2::software_sensor depth_sensor_;
    ox2::software_sensor colour_sensor_;
    ox2::stream_profile depth_profile_;
    ox2::stream_profile colour_profile_;
    std::atomic<bool> producing_{false};
    std::thread producer_;
};
