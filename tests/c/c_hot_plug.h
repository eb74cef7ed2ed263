/* Hot-plug checks written in C against the public headers only: an application that frees its
 * context handle as soon as it has made a pipeline or a hub, while its camera comes and goes.
 * The harness owns the simulated bus; these checks drive it through the bench's two hooks. */
#ifndef OX2_TESTS_C_HOT_PLUG_H
#define OX2_TESTS_C_HOT_PLUG_H

#include "liborvix2/ox2.h"

#ifdef __cplusplus
extern "C" {
#endif

struct c_hot_plug_bench {
    void (*unplug)(void* bench); /* the camera leaves the bus */
    void (*plug)(void* bench);   /* once the library has seen it gone, it comes back, streaming */
    void* bench;
};

/* Each takes over `context`, a context over a bus with one stereo camera with colour on it, and
 * returns how many of its checks failed, each reported on standard error. */
int c_pipeline_streams_again_after_its_context_handle_went(ox2_context* context, const struct c_hot_plug_bench* bench);
int c_hub_reports_an_unplug_after_its_context_handle_went(ox2_context* context, const struct c_hot_plug_bench* bench);

#ifdef __cplusplus
}
#endif

#endif
