#pragma once

// The clicks of a recording of the sink, checked against the beat they should
// make, with what the sound server itself reports about lost sound.

#include "ClickAnalysis.h"
#include "DeviceFormat.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// Each click of a recording, found whole to the bit (the sink passes the
// samples on unchanged): where it starts, in frames, and which it is, 'L' for
// the first of the two clicks and 'H' for the second.
struct Heard {
    std::vector<std::size_t> onsets;
    std::string clicks;
};

inline Heard Listen(const std::vector<float>& recording, const std::vector<float>& low, const std::vector<float>& high)
{
    Heard heard;
    for (const bench::Onset& onset :
         bench::FindCutClicks(recording, {low, high}, SIZE_MAX, 0.0f, platform::kDeviceChannels)) {
        heard.onsets.push_back(onset.frame);
        heard.clicks += onset.kind == 0 ? 'L' : 'H';
    }
    return heard;
}

// What a check finds when nothing is wrong, to compare with.
inline std::vector<std::string> NoProblems() { return {}; }

// The heard clicks against a beat whose clicks lie 'interval' frames apart
// and sound 'pattern' over and over from its first character. A server that
// reported xruns (PipeWire: a graph cycle in which it served a stream too
// late) may have put a block of silence into the program's stream or the
// recording, or lost a block of them, in each: for each one it reported, the
// clicks after some point may come a whole block ('block' frames) later or
// earlier, or a click may be missing or broken (not found whole). Nothing else
// is excused. An empty pattern is not checked.
struct BeatCheck {
    // What the heard clicks get wrong that no xrun explains.
    std::vector<std::string> problems;
    // The number of each heard click in the beat, the first beat being 0.
    std::vector<std::int64_t> beats;
    // The xruns not needed to explain a click moved or missing before the
    // first heard: each may still stand for one click missing.
    int xrunsLeft = 0;
};

inline BeatCheck CheckBeat(const Heard& heard, std::int64_t interval, std::string_view pattern, int xruns,
                           std::int64_t block = 1024)
{
    BeatCheck check;
    check.xrunsLeft = xruns;
    if (heard.onsets.empty()) {
        return check;
    }
    // From the first heard click on, each is a whole number of intervals
    // after the one before, but for whole blocks that xruns moved it by.
    std::vector<std::int64_t> beats{0};
    for (std::size_t i = 1; i < heard.onsets.size(); ++i) {
        const auto gap = static_cast<std::int64_t>(heard.onsets[i] - heard.onsets[i - 1]);
        const std::int64_t intervals = (gap + interval / 2) / interval;
        const std::int64_t off = gap - intervals * interval;
        const std::int64_t blocks = off / block;
        if (intervals == 0 || off % block != 0 || (blocks != 0 && std::abs(blocks) > check.xrunsLeft)) {
            std::ostringstream problem;
            problem << "click " << i << " comes " << gap << " frames after the one before, not a whole number of "
                    << interval << (xruns > 0 ? " give or take the blocks that xruns explain" : "");
            check.problems.push_back(problem.str());
        } else {
            check.xrunsLeft -= static_cast<int>(std::abs(blocks));
        }
        beats.push_back(beats.back() + std::max<std::int64_t>(intervals, 1));
    }
    // The first heard is the first beat, or one after beats that xruns lost.
    const auto matches = [&](std::int64_t first) {
        for (std::size_t i = 0; i < beats.size() && !pattern.empty(); ++i) {
            if (heard.clicks[i] != pattern[static_cast<std::size_t>(first + beats[i]) % pattern.size()]) {
                return false;
            }
        }
        return true;
    };
    std::int64_t first = 0;
    while (!matches(first) && first < check.xrunsLeft) {
        ++first;
    }
    if (!matches(first)) {
        check.problems.push_back("the clicks do not sound the pattern " + std::string(pattern) + ": " + heard.clicks);
    } else {
        check.xrunsLeft -= static_cast<int>(first);
    }
    for (const std::int64_t beat : beats) {
        check.beats.push_back(first + beat);
    }
    return check;
}

// As CheckBeat, for a beat of 'count' beats that should all be heard: each
// one missing is a problem unless an xrun explains it.
inline BeatCheck CheckWholeBeat(const Heard& heard, std::int64_t interval, std::string_view pattern, std::int64_t count,
                                int xruns, std::int64_t block = 1024)
{
    BeatCheck check = CheckBeat(heard, interval, pattern, xruns, block);
    const std::int64_t heardBeats = static_cast<std::int64_t>(check.beats.size());
    if (!check.beats.empty() && check.beats.back() >= count) {
        check.problems.push_back("beat " + std::to_string(check.beats.back() + 1) + " heard, of "
                                 + std::to_string(count));
    }
    if (heardBeats + check.xrunsLeft < count) {
        check.problems.push_back(std::to_string(count - heardBeats) + " of " + std::to_string(count)
                                 + " beats not heard, and only " + std::to_string(check.xrunsLeft)
                                 + " xruns left to explain them: " + heard.clicks);
    }
    return check;
}
