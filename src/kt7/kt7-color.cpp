#include "kt7/kt7-color.h"

namespace liborvix {

kt7_color::kt7_color(std::shared_ptr<context> ctx, const platform::backend_device_group& group)
    : device(ctx, group, false), kt7_device(ctx, group) {}

}  // namespace liborvix
