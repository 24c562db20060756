#pragma once
// The working frame's geometry: rounding and the coverage of a rounded rectangle at a pixel's centre.
#include <algorithm>
#include <cmath>

namespace dovrik::platform::host {

// Halves away from zero.
inline int rounded(double x) { return static_cast<int>(std::lround(x)); }

// The signed distance of (px, py) to the rounded rectangle of centre (cx, cy), half-size (hx, hy) and radius r.
inline double rounded_rect_distance(double px, double py, double cx, double cy, double hx, double hy, double r) {
  double qx = std::abs(px - cx) - hx + r, qy = std::abs(py - cy) - hy + r;
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - r;
}

inline double coverage(double px, double py, double cx, double cy, double hx, double hy, double r) {
  return std::clamp(0.5 - rounded_rect_distance(px, py, cx, cy, hx, hy, r), 0.0, 1.0);
}

}  // namespace dovrik::platform::host
