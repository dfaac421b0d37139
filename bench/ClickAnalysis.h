#pragma once

// Finds clicks in a recording of the program's output and measures how well
// they keep time. The clicks are known sounds, so each is found by matching
// the sound itself, to the sample.

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct Onset {
    std::size_t frame; // where the click's first sample lies in the recording
    std::size_t kind; // which of the known clicks it is
};

// Finds every click in a mono recording. 'clicks' are the known click sounds,
// mono, at the recording's rate, each starting on its first sample. A click
// is looked for where the recording rises above a tenth of the quietest
// click's peak after at least 'quietFrames' of quiet, then placed where it
// matches the recording best, within the frames around that rise.
std::vector<Onset> FindOnsets(const std::vector<float>& recording, const std::vector<std::vector<float>>& clicks,
                              std::size_t quietFrames);

// Finds clicks that follow one another with no pause, each cut off by the
// next, as at intervals shorter than the clicks. The server carries the one
// stream unchanged, so a click is where the recording holds its first
// 'frames' frames as they are, each sample within 'tolerance' (16-bit
// rounding; 0 where the samples are carried to the bit). Recording and clicks
// hold 'channels' interleaved samples a frame; a click starts on a frame.
std::vector<Onset> FindCutClicks(const std::vector<float>& recording, const std::vector<std::vector<float>>& clicks,
                                 std::size_t frames, float tolerance, std::size_t channels);

// The click sounds of a mono recording whose clicks are not known ahead, as
// another program's: a sound starts 'leadFrames' before each rise above a
// tenth of the recording's peak after at least 'quietFrames' of quiet, and
// is cut 'lengthFrames' long. Sounds alike (normalised correlation 0.9 or
// more) are one sound. The 'kinds' most frequent ones are the clicks, in the
// order first heard: an odd first click, as a stream's start may make, is
// not taken for one.
std::vector<std::vector<float>> CutClicks(const std::vector<float>& recording, std::size_t quietFrames,
                                          std::size_t leadFrames, std::size_t lengthFrames, std::size_t kinds);

struct GridReport {
    std::size_t beats = 0; // clicks found on the grid
    std::size_t missing = 0; // grid points between the first and last click without one
    std::size_t extra = 0; // clicks off the grid, or a second one on a grid point
    double intervalFrames = 0; // the fitted grid's spacing
    std::vector<double> deviationFrames; // each beat's distance from the fitted grid
    bool patternRight = true; // each beat's kind is the pattern's character for it
};

// Fits the grid first + k * interval through the onsets, k counted from the
// first onset, which is the pattern's first character. 'expectedFrames' is
// the interval the clicks should keep, in recorded frames, near enough to
// number them. Pattern characters are kinds: '0' kind 0, anything else kind 1.
GridReport FitGrid(const std::vector<Onset>& onsets, double expectedFrames, const std::string& pattern);

// The value below which the given share (0 to 1) of the values lie, taking
// the nearest rank; 0 for no values.
double Percentile(std::vector<double> values, double share);

}
