/*
 * Finds known click sounds in a recording and judges their timing. FindOnsets waits for a rise
 * after quiet, then slides each click over the frames around it and keeps the best normalised
 * correlation. FindCutClicks instead needs the recording to hold a click's samples within a
 * tolerance. CutClicks learns the click sounds from the recording itself. FitGrid numbers the
 * onsets against an evenly spaced grid by least squares, and Percentile summarises the deviations
 * from it.
 */
#include "ClickAnalysis.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace bench {

namespace {

// How far before the rise a click's first sample may lie: its attack starts
// from silence, so the first samples are below the threshold.
constexpr std::size_t kSearchBefore = 240;
// A click's start may also lie up to this many frames after the rise.
constexpr std::size_t kSearchAfter = 48;

// Largest absolute sample, or 0 for an empty sound.
float Peak(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (const float value : samples)
        peak = std::max(peak, std::abs(value));
    return peak;
}

// How well a click matches the recording when it starts at 'start': the
// normalised correlation, 1 for a perfect match at any loudness.
double Match(const std::vector<float>& recording, const std::vector<float>& click, std::size_t start)
{
    // Callers keep start at or before the recording's end; a click running past the end is
    // compared only over the part that fits.
    const std::size_t length = std::min(click.size(), recording.size() - start);
    double product = 0.0;
    double recordingEnergy = 0.0;
    double clickEnergy = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        const double r = recording[start + i];
        const double c = click[i];
        product += r * c;
        recordingEnergy += r * r;
        clickEnergy += c * c;
    }
    const double norm = std::sqrt(recordingEnergy * clickEnergy);
    // The result lies between -1 and 1. Silence on either side gives 0 rather than dividing by
    // zero.
    return norm > 0.0 ? product / norm : 0.0;
}

}

std::vector<Onset> FindOnsets(const std::vector<float>& recording, const std::vector<std::vector<float>>& clicks,
                              std::size_t quietFrames)
{
    // Starting at 1.0 assumes samples in the ±1 float range. With a quietest peak of 0.5 the
    // threshold is 0.05.
    float quietest = 1.0f;
    std::size_t longest = 0;
    for (const auto& click : clicks) {
        quietest = std::min(quietest, Peak(click));
        longest = std::max(longest, click.size());
    }
    const float threshold = quietest / 10.0f;
    std::vector<Onset> onsets;
    // Starting full lets a click at frame 0 count as a rise.
    std::size_t quiet = quietFrames; // the recording starts as if after silence
    for (std::size_t i = 0; i < recording.size(); ++i) {
        if (std::abs(recording[i]) < threshold) {
            ++quiet;
            continue;
        }
        // A loud sample without enough quiet before it, such as a click's own tail, only restarts
        // the quiet count.
        if (quiet < quietFrames) {
            quiet = 0;
            continue;
        }
        quiet = 0;
        const std::size_t from = i > kSearchBefore ? i - kSearchBefore : 0;
        const std::size_t to = std::min(i + kSearchAfter, recording.size() - 1);
        // This is below any correlation, so the first candidate is always taken.
        double best = -2.0;
        Onset found{i, 0};
        for (std::size_t kind = 0; kind < clicks.size(); ++kind) {
            // Each rise costs kinds × up to 289 correlations, each as long as the click.
            for (std::size_t start = from; start <= to; ++start) {
                const double match = Match(recording, clicks[kind], start);
                if (match > best) {
                    best = match;
                    found = {start, kind};
                }
            }
        }
        onsets.push_back(found);
        // A click is not looked for again within itself.
        const std::size_t end = std::max(i, found.frame + longest);
        // The loop's ++i resumes right after the matched click. For example, with found.frame 1000
        // and longest 480, i becomes 1479 and the next frame examined is 1480. Taking the max with
        // i guarantees progress.
        i = std::min(end, recording.size()) - 1;
    }
    return onsets;
}

std::vector<Onset> FindCutClicks(const std::vector<float>& recording, const std::vector<std::vector<float>>& clicks,
                                 std::size_t frames, float tolerance, std::size_t channels)
{
    // Each click is tried first at its loudest sample, which rules out
    // silence and almost every other place at once.
    std::vector<std::size_t> lengths; // in samples
    std::vector<std::size_t> loudest;
    for (const auto& click : clicks) {
        // The length is in samples, whole frames only. A stereo click of 2000 samples with frames
        // 4800 gives 1000 frames, so 2000 samples.
        const std::size_t length = std::min(frames, click.size() / channels) * channels;
        std::size_t at = 0;
        for (std::size_t i = 0; i < length; ++i)
            at = std::abs(click[i]) > std::abs(click[at]) ? i : at;
        lengths.push_back(length);
        loudest.push_back(at);
    }
    const auto matches = [&](std::size_t start, std::size_t kind) {
        const auto& click = clicks[kind];
        const std::size_t length = lengths[kind];
        // The bounds check comes first. The single loudest sample then rejects most starts before
        // the full comparison.
        if (start + length > recording.size()
            || std::abs(recording[start + loudest[kind]] - click[loudest[kind]]) > tolerance)
            return false;
        for (std::size_t i = 0; i < length; ++i)
            if (std::abs(recording[start + i] - click[i]) > tolerance)
                return false;
        return true;
    };
    std::vector<Onset> onsets;
    for (std::size_t start = 0; start < recording.size(); start += channels) {
        for (std::size_t kind = 0; kind < clicks.size(); ++kind) {
            // Kinds are tried in order, and the first that matches wins.
            if (matches(start, kind)) {
                onsets.push_back({start / channels, kind});
                // Together with the loop's += channels, the next start is exactly the click's end.
                start += lengths[kind] - channels;
                break;
            }
        }
    }
    return onsets;
}

std::vector<std::vector<float>> CutClicks(const std::vector<float>& recording, std::size_t quietFrames,
                                          std::size_t leadFrames, std::size_t lengthFrames, std::size_t kinds)
{
    struct Sound {
        std::size_t start; // where it was first heard
        std::size_t count = 1;
    };
    const float threshold = Peak(recording) / 10.0f;
    std::vector<Sound> sounds;
    std::size_t quiet = quietFrames;
    for (std::size_t i = 0; i < recording.size(); ++i) {
        if (std::abs(recording[i]) < threshold) {
            ++quiet;
            continue;
        }
        // Only a rise after quiet starts a sound. The cut must also fit, starting leadFrames
        // earlier.
        const bool rise = quiet >= quietFrames;
        quiet = 0;
        if (!rise || i < leadFrames || i - leadFrames + lengthFrames > recording.size())
            continue;
        const std::size_t start = i - leadFrames;
        const std::vector<float> cut(recording.begin() + static_cast<std::ptrdiff_t>(start),
                                     recording.begin() + static_cast<std::ptrdiff_t>(start + lengthFrames));
        const auto known = std::find_if(sounds.begin(), sounds.end(),
                                        [&](const Sound& sound) { return Match(recording, cut, sound.start) >= 0.9; });
        if (known != sounds.end())
            ++known->count;
        else
            sounds.push_back({start});
    }
    // The most frequent sounds, in the order first heard.
    std::stable_sort(sounds.begin(), sounds.end(), [](const Sound& a, const Sound& b) { return a.count > b.count; });
    sounds.resize(std::min(sounds.size(), kinds));
    std::sort(sounds.begin(), sounds.end(), [](const Sound& a, const Sound& b) { return a.start < b.start; });
    std::vector<std::vector<float>> clicks;
    for (const Sound& sound : sounds)
        clicks.emplace_back(recording.begin() + static_cast<std::ptrdiff_t>(sound.start),
                            recording.begin() + static_cast<std::ptrdiff_t>(sound.start + lengthFrames));
    return clicks;
}

GridReport FitGrid(const std::vector<Onset>& onsets, double expectedFrames, const std::string& pattern)
{
    GridReport report;
    if (onsets.empty())
        return report;
    const auto first = static_cast<double>(onsets.front().frame);
    // Number the clicks by the expected interval, then fit, then number them
    // again by the fitted grid: the fit corrects what the expected interval
    // gets wrong over many beats.
    double origin = first;
    double interval = expectedFrames;
    std::vector<long> index(onsets.size());
    std::vector<bool> onGrid(onsets.size());
    // The first pass uses the expected interval and the first onset as origin. Later passes
    // renumber against the fitted line.
    for (int pass = 0; pass < 3; ++pass) {
        long previous = -1;
        double sumK = 0, sumF = 0, sumKK = 0, sumKF = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < onsets.size(); ++i) {
            const double f = static_cast<double>(onsets[i].frame);
            // With origin 1000, interval 4800 and frame 10590, (10590−1000)/4800 ≈ 1.998 rounds to
            // 2. The residual is then −10.
            index[i] = std::lround((f - origin) / interval);
            const double residual = f - (origin + static_cast<double>(index[i]) * interval);
            // An onset counts only if its index exceeds the previous one on the grid and it lies
            // within a quarter interval. A second onset on the same point becomes extra.
            onGrid[i] = index[i] > previous && std::abs(residual) < interval / 4;
            if (!onGrid[i])
                continue;
            previous = index[i];
            const auto k = static_cast<double>(index[i]);
            sumK += k;
            sumF += f;
            sumKK += k * k;
            sumKF += k * f;
            ++count;
        }
        const auto n = static_cast<double>(count);
        if (count >= 2) {
            // This is the least-squares slope and intercept of frame against index. Strictly
            // increasing indices make the denominator non-zero.
            interval = (n * sumKF - sumK * sumF) / (n * sumKK - sumK * sumK);
            origin = (sumF - interval * sumK) / n;
        }
    }
    long firstIndex = -1;
    long lastIndex = -1;
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        if (!onGrid[i]) {
            ++report.extra;
            continue;
        }
        if (firstIndex < 0)
            firstIndex = index[i];
        lastIndex = index[i];
        ++report.beats;
        report.deviationFrames.push_back(static_cast<double>(onsets[i].frame)
                                         - (origin + static_cast<double>(index[i]) * interval));
        // The pattern position counts from the first on-grid index. It wraps at the pattern's byte
        // length, treated as 1 when the pattern is empty.
        const long position = (index[i] - firstIndex) % static_cast<long>(std::max<std::size_t>(pattern.size(), 1));
        const std::size_t expectedKind = pattern.empty() || pattern[static_cast<std::size_t>(position)] == '0' ? 0 : 1;
        report.patternRight = report.patternRight && onsets[i].kind == expectedKind;
    }
    // Grid points spanned by the beats that hold no click.
    report.missing = static_cast<std::size_t>(lastIndex - firstIndex + 1) - report.beats;
    report.intervalFrames = interval;
    return report;
}

double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // The nearest rank is ceil(share·n), clamped to 1..n. For n=10, share 0.5 gives the 5th
    // smallest, 0.99 gives the 10th, and 0 gives the smallest.
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}
