// Where a sensor's frames get their timestamp, timestamp domain and frame number.
#pragma once
#include <cstdint>

#include "backend.h"
#include "liborvix2/h/ox2_types.h"
#include "request-mapping.h"

namespace liborvix {

class frame_timestamp_reader {
public:
    virtual ~frame_timestamp_reader() = default;
    virtual double get_frame_timestamp(const request_mapping& mode, const platform::frame_object& fo) = 0;
    virtual unsigned long long get_frame_counter(const request_mapping& mode,
                                                 const platform::frame_object& fo) const = 0;
    virtual ox2_timestamp_domain get_frame_timestamp_domain(const request_mapping& mode,
                                                            const platform::frame_object& fo) const = 0;
    // Forgets all counting state (the sensor calls it whenever streaming ends).
    virtual void reset() = 0;
};

}  // namespace liborvix
