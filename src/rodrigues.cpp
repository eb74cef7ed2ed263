/*
 * Applies Rodrigues' formula: the vector's length is the angle and its direction the axis.
 */
#include "rodrigues.h"

#include <cmath>

namespace liborvix {

float3x3 calc_rotation_from_rodrigues_angles(const std::vector<double>& angles) {
    double sum_of_squares = 0;
    for (double a : angles) sum_of_squares += a * a;
    const double theta = std::sqrt(sum_of_squares);
    // Returning here also keeps a zero vector from being divided by its length below.
    if (theta <= 1.4901161193847656e-8) return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    // A shorter vector has its missing components 0.
    auto component = [&](size_t i) { return i < angles.size() ? angles[i] / theta : 0.0; };
    const double x = component(0), y = component(1), z = component(2);
    const double c = std::cos(theta), s = std::sin(theta), g = 1 - c;
    auto f = [](double v) { return static_cast<float>(v); };
    // Each inner group is one column: the vector {0, 0, pi/2} gives about {0, 1, 0}, {-1, 0, 0},
    // {0, 0, 1}, taking x to y.
    return {{f(x * x * g + c), f(x * y * g + z * s), f(x * z * g - y * s)},
            {f(x * y * g - z * s), f(y * y * g + c), f(y * z * g + x * s)},
            {f(x * z * g + y * s), f(y * z * g - x * s), f(z * z * g + c)}};
}

}  // namespace liborvix
