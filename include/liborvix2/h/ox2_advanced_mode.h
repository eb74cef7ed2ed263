/* The stereo depth engine's advanced mode: the twelve parameter groups as the camera keeps them.
 * Each record is packed and its bytes are the firmware payload, little-endian, every field 32 bits. */
#ifndef LIBORVIX2_OX2_ADVANCED_MODE_H
#define LIBORVIX2_OX2_ADVANCED_MODE_H

#include "ox2_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The stereo family's visual presets, chosen through the depth sensor's VISUAL_PRESET option. */
typedef OX2_ENUM(ox2_ox700_visual_preset) {
    OX2_OX700_VISUAL_PRESET_CUSTOM,
    OX2_OX700_VISUAL_PRESET_DEFAULT,
    OX2_OX700_VISUAL_PRESET_HAND,
    OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY,
    OX2_OX700_VISUAL_PRESET_HIGH_DENSITY,
    OX2_OX700_VISUAL_PRESET_MEDIUM_DENSITY,
    OX2_OX700_VISUAL_PRESET_REMOVE_IR_PATTERN,
    OX2_OX700_VISUAL_PRESET_COUNT
} ox2_ox700_visual_preset;
/* "High Accuracy" and so on; "UNKNOWN" outside the enumeration. The text lives with the library. */
OX2_API const char* ox2_ox700_visual_preset_to_string(ox2_ox700_visual_preset preset);

#pragma pack(push, 1)

typedef struct STDepthControlGroup {
    uint32_t robbinsmonroincrement;
    uint32_t robbinsmonrodecrement;
    uint32_t medianthreshold;
    uint32_t minscorethresha;
    uint32_t maxscorethreshb;
    uint32_t texturedifferencethresh;
    uint32_t texturecountthresh;
    uint32_t secondpeakdelta;
    uint32_t neighborthresh;
    uint32_t leftrightthreshold;
} STDepthControlGroup;

typedef struct STRsm {
    uint32_t usersm;
    float rsmdiffthreshold;
    float rsmrauslodiffthreshold;
    uint32_t rsmremovethreshold;
} STRsm;

typedef struct STRauSupportVectorControl {
    uint32_t rauminw;
    uint32_t raumine;
    uint32_t rauminwesum;
    uint32_t rauminn;
    uint32_t raumins;
    uint32_t rauminnssum;
    uint32_t regionshrinku;
    uint32_t regionshrinkv;
} STRauSupportVectorControl;

typedef struct STColorControl {
    uint32_t disablesadcolor;
    uint32_t disableraucolor;
    uint32_t disableslorightcolor;
    uint32_t disablesloleftcolor;
    uint32_t disablesadnormalize;
} STColorControl;

typedef struct STRauColorThresholdsControl {
    uint32_t regioncolorthresholdr;
    uint32_t regioncolorthresholdg;
    uint32_t regioncolorthresholdb;
} STRauColorThresholdsControl;

typedef struct STSloColorThresholdsControl {
    uint32_t scanlineedgetaur;
    uint32_t scanlineedgetaug;
    uint32_t scanlineedgetaub;
} STSloColorThresholdsControl;

typedef struct STSloPenaltyControl {
    uint32_t scanlinep1;
    uint32_t scanlinep2;
    uint32_t scanlinep1onediscon;
    uint32_t scanlinep2onediscon;
    uint32_t scanlinep1twodiscon;
    uint32_t scanlinep2twodiscon;
} STSloPenaltyControl;

typedef struct STHdad {
    float lambdacensus;
    float lambdaad;
    uint32_t ignoreSAD;
} STHdad;

typedef struct STColorCorrection {
    float colorcorrection1;
    float colorcorrection2;
    float colorcorrection3;
    float colorcorrection4;
    float colorcorrection5;
    float colorcorrection6;
    float colorcorrection7;
    float colorcorrection8;
    float colorcorrection9;
    float colorcorrection10;
    float colorcorrection11;
    float colorcorrection12;
} STColorCorrection;

typedef struct STDepthTableControl {
    uint32_t depthunits;
    int32_t depthclampmin;
    int32_t depthclampmax;
    uint32_t disparitymode;
    int32_t disparityshift;
} STDepthTableControl;

typedef struct STAEControl {
    uint32_t autoexposure_setpoint;
} STAEControl;

typedef struct STCensusRadius {
    uint32_t censusenablereg_udiameter;
    uint32_t censusenablereg_vdiameter;
} STCensusRadius;

#pragma pack(pop)

#ifdef __cplusplus
#define OX2_ADVANCED_MODE_ASSERT(condition, text) static_assert(condition, text)
#else
/* C99 has no static assertion: an array of negative size stops the build. */
#define OX2_ADVANCED_MODE_JOIN2(a, b) a##b
#define OX2_ADVANCED_MODE_JOIN(a, b) OX2_ADVANCED_MODE_JOIN2(a, b)
#define OX2_ADVANCED_MODE_ASSERT(condition, text) \
    typedef char OX2_ADVANCED_MODE_JOIN(ox2_advanced_mode_layout_, __LINE__)[(condition) ? 1 : -1]
#endif
/* The payload sizes and field places the firmware expects. */
OX2_ADVANCED_MODE_ASSERT(sizeof(STDepthControlGroup) == 40, "STDepthControlGroup is 40 bytes");
OX2_ADVANCED_MODE_ASSERT(offsetof(STDepthControlGroup, leftrightthreshold) == 36, "STDepthControlGroup layout");
OX2_ADVANCED_MODE_ASSERT(sizeof(STRsm) == 16, "STRsm is 16 bytes");
OX2_ADVANCED_MODE_ASSERT(offsetof(STRsm, rsmremovethreshold) == 12, "STRsm layout");
OX2_ADVANCED_MODE_ASSERT(sizeof(STRauSupportVectorControl) == 32, "STRauSupportVectorControl is 32 bytes");
OX2_ADVANCED_MODE_ASSERT(offsetof(STRauSupportVectorControl, regionshrinkv) == 28, "STRauSupportVectorControl layout");
OX2_ADVANCED_MODE_ASSERT(sizeof(STColorControl) == 20, "STColorControl is 20 bytes");
OX2_ADVANCED_MODE_ASSERT(offsetof(STColorControl, disablesadnormalize) == 16, "STColorControl layout");
OX2_ADVANCED_MODE_ASSERT(sizeof(STRauColorThresholdsControl) == 12, "STRauColorThresholdsControl is 12 bytes");
OX2_ADVANCED_MODE_ASSERT(offsetof(STRauColorThresholdsControl, regioncolorthresholdb) == 8, "STRauColorThresholdsControl layout");
OX2_ADVANCED_MODE_ASSERT(sizeof(STSloColorThresholdsControl) == 12, "STSloColorThresholdsControl is 12 bytes");
OX2_ADVANCED_MODE_ASSERT(offsetof(STSloColorThresholdsControl, scanlineedgetaub) == 8, "STSloColorThresholdsControl layout");
OX2_ADVANCED_MODE_ASSERT(sizeof(STSloPenaltyControl) == 24, "STSloPenaltyControl is 24 bytes");
OX2_ADVANCED_MODE_ASSERT(offsetof(STSloPenaltyControl, scanlinep2twodiscon) == 20, "STSloPenaltyControl layout");
OX2_ADVANCED_MODE_ASSERT(sizeof(STHdad) == 12, "STHdad is 12 bytes");
OX2_ADVANCED_MODE_ASSERT(offsetof(STHdad, ignoreSAD) == 8, "STHdad layout");
OX2_ADVANCED_MODE_ASSERT(sizeof(STColorCorrection) == 48, "STColorCorrection is 48 bytes");
OX2_ADVANCED_MODE_ASSERT(offsetof(STColorCorrection, colorcorrection12) == 44, "STColorCorrection layout");
OX2_ADVANCED_MODE_ASSERT(sizeof(STDepthTableControl) == 20, "STDepthTableControl is 20 bytes");
OX2_ADVANCED_MODE_ASSERT(offsetof(STDepthTableControl, disparitymode) == 12, "STDepthTableControl layout");
OX2_ADVANCED_MODE_ASSERT(offsetof(STDepthTableControl, disparityshift) == 16, "STDepthTableControl layout");
OX2_ADVANCED_MODE_ASSERT(sizeof(STAEControl) == 4, "STAEControl is 4 bytes");
OX2_ADVANCED_MODE_ASSERT(sizeof(STCensusRadius) == 8, "STCensusRadius is 8 bytes");
OX2_ADVANCED_MODE_ASSERT(offsetof(STCensusRadius, censusenablereg_vdiameter) == 4, "STCensusRadius layout");
#undef OX2_ADVANCED_MODE_ASSERT

/* Switches advanced mode on when `enable` is above 0, else off; the camera then resets and comes
 * back as a new device. */
OX2_API void ox2_toggle_advanced_mode(ox2_device* dev, int enable, ox2_error** error);
/* 1 when the camera is in advanced mode, else 0. */
OX2_API void ox2_is_enabled(ox2_device* dev, int* enabled, ox2_error** error);

/* One parameter group each: a setter writes the record (the visual preset then reads custom); a
 * getter reads it with `mode` (0 the values in force) and leaves `group` untouched on failure. */
OX2_API void ox2_set_depth_control(ox2_device* dev, const STDepthControlGroup* group, ox2_error** error);
OX2_API void ox2_get_depth_control(ox2_device* dev, STDepthControlGroup* group, int mode, ox2_error** error);
OX2_API void ox2_set_rsm(ox2_device* dev, const STRsm* group, ox2_error** error);
OX2_API void ox2_get_rsm(ox2_device* dev, STRsm* group, int mode, ox2_error** error);
OX2_API void ox2_set_rau_support_vector_control(ox2_device* dev, const STRauSupportVectorControl* group, ox2_error** error);
OX2_API void ox2_get_rau_support_vector_control(ox2_device* dev, STRauSupportVectorControl* group, int mode, ox2_error** error);
OX2_API void ox2_set_color_control(ox2_device* dev, const STColorControl* group, ox2_error** error);
OX2_API void ox2_get_color_control(ox2_device* dev, STColorControl* group, int mode, ox2_error** error);
OX2_API void ox2_set_rau_thresholds_control(ox2_device* dev, const STRauColorThresholdsControl* group, ox2_error** error);
OX2_API void ox2_get_rau_thresholds_control(ox2_device* dev, STRauColorThresholdsControl* group, int mode, ox2_error** error);
OX2_API void ox2_set_slo_color_thresholds_control(ox2_device* dev, const STSloColorThresholdsControl* group, ox2_error** error);
OX2_API void ox2_get_slo_color_thresholds_control(ox2_device* dev, STSloColorThresholdsControl* group, int mode, ox2_error** error);
OX2_API void ox2_set_slo_penalty_control(ox2_device* dev, const STSloPenaltyControl* group, ox2_error** error);
OX2_API void ox2_get_slo_penalty_control(ox2_device* dev, STSloPenaltyControl* group, int mode, ox2_error** error);
OX2_API void ox2_set_hdad(ox2_device* dev, const STHdad* group, ox2_error** error);
OX2_API void ox2_get_hdad(ox2_device* dev, STHdad* group, int mode, ox2_error** error);
OX2_API void ox2_set_color_correction(ox2_device* dev, const STColorCorrection* group, ox2_error** error);
OX2_API void ox2_get_color_correction(ox2_device* dev, STColorCorrection* group, int mode, ox2_error** error);
OX2_API void ox2_set_depth_table(ox2_device* dev, const STDepthTableControl* group, ox2_error** error);
OX2_API void ox2_get_depth_table(ox2_device* dev, STDepthTableControl* group, int mode, ox2_error** error);
OX2_API void ox2_set_ae_control(ox2_device* dev, const STAEControl* group, ox2_error** error);
OX2_API void ox2_get_ae_control(ox2_device* dev, STAEControl* group, int mode, ox2_error** error);
OX2_API void ox2_set_census(ox2_device* dev, const STCensusRadius* group, ox2_error** error);
OX2_API void ox2_get_census(ox2_device* dev, STCensusRadius* group, int mode, ox2_error** error);

/* Lays a JSON preset of exactly `content_size` bytes (no terminating zero needed) over the camera's
 * state and writes it back; the visual preset then reads custom. A preset the camera cannot take
 * whole (an unknown key, a value it refuses) is refused before anything is written. */
OX2_API void ox2_load_json(ox2_device* dev, const void* json_content, unsigned int content_size, ox2_error** error);
/* The camera's whole state as a JSON preset, or null on failure. The text has no terminating zero:
 * read it with ox2_get_raw_data and ox2_get_raw_data_size, free it with ox2_delete_raw_data. */
OX2_API ox2_raw_data_buffer* ox2_serialize_json(ox2_device* dev, ox2_error** error);

#ifdef __cplusplus
}
#endif
#endif
