#pragma once

#include <QSize>
#include <QWidget>

#include <functional>
#include <vector>

// The views the screenshot tool knows. Each file shots_<area>.cpp registers its own with a
// static `shots::Register`.
namespace shots {

struct Shot {
    const char* name;
    const char* about;
    // Builds the view as a top-level widget of the given size. It may open dialogs or toasts on
    // itself; the tool lets the event loop settle before it grabs.
    std::function<QWidget*(const QSize& size)> make;
};

std::vector<Shot>& all();

struct Register {
    explicit Register(Shot shot) { all().push_back(std::move(shot)); }
};

}  // namespace shots
