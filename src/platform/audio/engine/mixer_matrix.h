#pragma once
// The standard up- and down-mix block: how S source channels spread onto T target channels.
// Output-major: the coefficient from source i to target o stands at o * S + i. Any thread.
#include <vector>

namespace sendalon::audio {

enum class MonoUpmix {
    AllTargets,     // a mono source feeds every target
    CommonLayouts,  // ... only for 2, 3, 4, 6 or 8 targets; otherwise target 0 alone
};

std::vector<float> StandardMixBlock(int iSourceChannels, int iTargetChannels, MonoUpmix iMonoUpmix);

}  // namespace sendalon::audio
