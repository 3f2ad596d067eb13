// The sound card's rate converter: in-band tones keep their level and
// frequency, tones above the lower rate's Nyquist frequency are filtered out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <numbers>
#include <vector>

#include "speech/resampler.h"

namespace lt {
namespace {

std::vector<int16_t> tone(double hz, int rate, double seconds, double amplitude = 30000) {
    std::vector<int16_t> s(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
    return s;
}

// Converts in blocks of 480 frames, as a card callback would hand them over.
std::vector<int16_t> convert(const std::vector<int16_t>& in, int from, int to) {
    Resampler r;
    EXPECT_TRUE(r.reset(from, to, 1));
    std::vector<int16_t> out;
    for (size_t at = 0; at < in.size(); at += 480) r.process(in.data() + at, std::min<size_t>(480, in.size() - at), out);
    return out;
}

// Level of the signal (RMS over the middle half, clear of the filter's start).
double rms(const std::vector<int16_t>& s) {
    double sum = 0;
    const size_t from = s.size() / 4, to = s.size() * 3 / 4;
    for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from));
}

// Level of one frequency over the middle half (Goertzel).
double level_at(const std::vector<int16_t>& s, double hz, int rate) {
    const size_t from = s.size() / 4, to = s.size() * 3 / 4;
    const double w = 2 * std::numbers::pi * hz / rate, c = 2 * std::cos(w);
    double p1 = 0, p2 = 0;
    for (size_t i = from; i < to; ++i) {
        const double p = s[i] + c * p1 - p2;
        p2 = p1;
        p1 = p;
    }
    const double power = p1 * p1 + p2 * p2 - c * p1 * p2;
    return 2 * std::sqrt(power) / double(to - from);  // amplitude of that frequency
}

double db(double ratio) { return 20 * std::log10(ratio); }

TEST(Resampler, ToneAboveTheTargetNyquistIsFilteredOut) {
    // 5 kHz at 48 kHz brought to 8 kHz would fold to 3 kHz: at least 60 dB down.
    const std::vector<int16_t> in = tone(5000, 48000, 1.0);
    const std::vector<int16_t> out = convert(in, 48000, 8000);
    ASSERT_NEAR(double(out.size()), 8000.0, 100.0);
    const double whole = db(rms(out) / rms(in)), alias = db(level_at(out, 3000, 8000) / 30000);
    EXPECT_LE(whole, -60.0);
    EXPECT_LE(alias, -60.0);
    RecordProperty("attenuation_db", std::to_string(whole));
    std::printf("5 kHz at 48 kHz to 8 kHz: %.1f dB in all, %.1f dB at the 3 kHz alias\n", whole, alias);
}

TEST(Resampler, InBandTonesKeepLevelAndFrequency) {
    struct Case {
        double hz;
        int from, to;
    } cases[] = {{1000, 48000, 8000}, {3000, 48000, 11025}, {1000, 11025, 48000}, {440, 8000, 44100}};
    for (const Case& c : cases) {
        const std::vector<int16_t> out = convert(tone(c.hz, c.from, 1.0, 20000), c.from, c.to);
        EXPECT_NEAR(double(out.size()), double(c.to), c.to * 0.02) << c.hz << " " << c.from << "->" << c.to;
        EXPECT_NEAR(db(level_at(out, c.hz, c.to) / 20000), 0.0, 0.5) << c.hz << " " << c.from << "->" << c.to;
        // Nothing else: the whole level is that one frequency.
        EXPECT_NEAR(db(rms(out) * std::sqrt(2.0) / 20000), 0.0, 0.5) << c.hz << " " << c.from << "->" << c.to;
    }
}

TEST(Resampler, StereoChannelsStayApartAndBadRatesAreRefused) {
    std::vector<int16_t> in;
    const std::vector<int16_t> left = tone(500, 44100, 0.5, 20000);
    for (int16_t v : left) {
        in.push_back(v);
        in.push_back(0);
    }
    Resampler r;
    ASSERT_TRUE(r.reset(44100, 48000, 2));
    std::vector<int16_t> out;
    r.process(in.data(), left.size(), out);
    ASSERT_EQ(out.size() % 2, 0u);
    std::vector<int16_t> l, rr;
    for (size_t i = 0; i < out.size(); i += 2) {
        l.push_back(out[i]);
        rr.push_back(out[i + 1]);
    }
    EXPECT_NEAR(db(level_at(l, 500, 48000) / 20000), 0.0, 0.5);
    EXPECT_LT(rms(rr), 2.0);
    EXPECT_FALSE(r.reset(0, 8000, 1));
    EXPECT_FALSE(r.reset(8000, 8000, 0));
    EXPECT_FALSE(r.reset(1, 48000, 1));  // past the converter's range
    r.process(in.data(), 10, out);        // refused: nothing comes out, nothing breaks
}

}  // namespace
}  // namespace lt
