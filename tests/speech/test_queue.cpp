// Names, the request queue and its busy message, the history and the
// speech switch.
#include "speech_fixture.h"

using namespace lt;
using namespace lt::speechtest;

namespace {
// Every test queues M01.WAV of 200 samples, so each played request adds 200 samples.
struct QueueTest : SpeechTest {
    QueueTest() { put_file("RSP\\1\\M01.WAV", pcm16_wave(ramp(200, 0))); }
    // Keeps the text of each "message " output with its 8-character prefix cut off. An empty text
    // means the message window closed.
    std::vector<std::string> messages() {
        std::vector<std::string> m;
        for (const std::string& o : host.outputs)
            if (o.rfind("message ", 0) == 0) m.push_back(o.substr(8));
        return m;
    }
};
}  // namespace

TEST_F(QueueTest, FileNames) {
    // Area 0 and -1 both stand for this current area 3.
    dev->globals.Area.Set(3, 0);
    struct Case {
        std::vector<uint8_t> codes;
        int type, area;
        const char* name;
    } cases[] = {
        {{0x12, 0x0A}, 'M', 2, "RSP\\2\\M120A.WAV"},
        {{0x12, 0x0A}, 'M', 0, "RSP\\3\\M120A.WAV"},  // 0: the current area
        {{1, 2, 3, 4}, 'A', -1, "RSP\\3\\A01020304.WAV"},
        {{0xFF, 0x00, 0x3F}, 'X', 6, "RSP\\6\\XFF003F.WAV"},
        {{3}, 'C', 2, "RSP\\C03.WAV"},
        {{0}, 'E', 2, "RSP\\E00.WAV"},
        {{0xAB}, 'Q', 0, "RSP\\QAB.WAV"},
        {{0xAB}, 'R', 0, "RSP\\RAB.WAV"},
        {{0xAB}, 'T', 0, "RSP\\TAB.WAV"},
        {{0x21}, 'Z', 0, "RSP\\3\\Z21.WAV"},
        {{0x01, 0x02}, 0, 1, "RSP\\1\\0102.WAV"},
        {{}, 'E', 0, "RSP\\E.WAV"},
    };
    // Codes become two uppercase hex digits each. C, E, Q, R and T files lie in RSP itself, while
    // other types go under their area. Type 0 adds no letter, and no codes leave just the type.
    for (const Case& c : cases)
        EXPECT_EQ(sp->file_name(c.codes.data(), static_cast<int>(c.codes.size()), c.type, c.area), c.name);
    // None of the cases above trips a host check.
    EXPECT_TRUE(host.checks.empty());
    const uint8_t six[] = {1, 2, 3, 4, 5, 6};
    // Six codes trip the DB_MAX_ICONS check once, and only the first five codes, 01 to 05, are
    // used in the name.
    EXPECT_EQ(sp->file_name(six, 6, 'M'), "RSP\\3\\M0102030405.WAV");
    ASSERT_EQ(host.checks.size(), 1u);
    EXPECT_NE(host.checks[0].find("numcodes <= DB_MAX_ICONS"), std::string::npos);
}

TEST_F(QueueTest, ThirtySecondRequestWhileThirtyOneWaitShowsTheBusyMessage) {
    audio().hold(true);
    ASSERT_EQ(speak1(1, 'M'), 1);
    ASSERT_TRUE(wait_for([&] { return sp->state() == SPEECH_PLAYING; }));  // taken out of the queue
    // One request is playing and 31 are waiting, and none of this shows a message. That fills the
    // queue.
    for (int i = 0; i < 31; ++i) ASSERT_EQ(speak1(1, 'M'), 1);
    EXPECT_TRUE(messages().empty());

    // While the message shows: a key press beeps, a release is ignored, and
    // the queue moving on closes the message and takes the request.
    int pumps = 0;
    // Pump 1 presses key 5, which should beep. Pump 2 releases it, which is ignored. Pump 3 frees
    // the device, so the queue moves on and takes the 33rd request.
    host.on_pump = [&](bool) {
        ++pumps;
        if (pumps == 1) post_key(5);
        if (pumps == 2) post_key(0x8005);
        if (pumps == 3) audio().hold(false);
    };
    EXPECT_EQ(speak1(1, 'M'), 1);
    host.on_pump = nullptr;
    EXPECT_EQ(host.error_beeps, 1);
    // The busy message is shown once and then closed with an empty text.
    EXPECT_EQ(messages(), (std::vector<std::string>{std::string("Lumentalker is busy speaking!\nPlease wait."), ""}));
    ASSERT_TRUE(wait_idle());
    // All 33 requests play, 33 × 200 = 6600 samples.
    EXPECT_EQ(audio().samples().size(), 33u * 200);
    EXPECT_EQ(host.speaks.size(), 33u);
}

TEST_F(QueueTest, KeyZeroInTheBusyWaitStopsAllSpeechAndDropsTheRequest) {
    std::atomic<int> resumed{0};
    sp->links.resume_scan = [&] { ++resumed; };
    audio().hold(true);
    speak1(1, 'M');
    ASSERT_TRUE(wait_for([&] { return sp->state() == SPEECH_PLAYING; }));
    for (int i = 0; i < 31; ++i) speak1(1, 'M');
    // Each pump posts PC key 27 into the input queue. The busy wait then gives up on the request.
    host.on_pump = [&](bool) {
        InputEvent pc;
        pc.kind = InputEvent::Kind::PcKey;
        pc.code = 27;
        dev->input.push(pc);
    };
    const size_t reported = host.speaks.size();
    EXPECT_EQ(speak1(1, 'M', /*prompt*/ 1), 0);
    host.on_pump = nullptr;
    // The refused request never reaches the host's speak list.
    EXPECT_EQ(host.speaks.size(), reported);
    EXPECT_EQ(sp->speaking(), 0);
    EXPECT_EQ(resumed.load(), 1);  // a refused prompt lets scanning go on
    EXPECT_EQ(sp->state(), SPEECH_IDLE);
    EXPECT_TRUE(sp->wait_player_idle(5000));
    audio().hold(false);
    EXPECT_FALSE(sp->busy());
    EXPECT_TRUE(audio().samples().empty());
    // The busy message window is closed on the way out.
    EXPECT_EQ(messages().back(), "");
}

TEST_F(QueueTest, HistoryKeepsTheLastFiftyMessages) {
    dev->status.SpeechOn.Set(0);  // kept in the history even when not spoken
    // 51 messages with codes {i, 7}. With speech off none is played, but each is kept.
    for (int i = 0; i < 51; ++i) {
        const uint8_t codes[] = {static_cast<uint8_t>(i), 7};
        sp->speak_message(codes, 2, 'M');
    }
    EXPECT_TRUE(host.speaks.empty());
    std::vector<SpeechBlock> h = sp->history();
    ASSERT_EQ(h.size(), 50u);
    EXPECT_EQ(h.front().codes[0], 1);  // the 51st dropped the first
    EXPECT_EQ(h.back().codes[0], 50);
    EXPECT_EQ(h.back().type, 'M');
    EXPECT_EQ(h.back().numcodes, 2);

    dev->status.SpeechOn.Set(1);
    sp->speak_last();
    ASSERT_EQ(host.speaks.size(), 1u);
    // The last entry has i = 50 = 0x32, so its file is M3207.
    EXPECT_EQ(host.speaks[0], "RSP\\1\\M3207.WAV");
    host.speaks.clear();
    sp->speak_history();
    ASSERT_TRUE(wait_idle());
    ASSERT_EQ(host.speaks.size(), 50u);
    // speak_history plays from the oldest entry, i = 1 (M0107), to the newest.
    EXPECT_EQ(host.speaks.front(), "RSP\\1\\M0107.WAV");
    EXPECT_EQ(host.speaks.back(), "RSP\\1\\M3207.WAV");

    sp->clear_history();
    host.speaks.clear();
    sp->speak_history();
    EXPECT_TRUE(host.speaks.empty());
}

TEST_F(QueueTest, SpeakHistoryStopsAtTheFirstRequestNotQueued) {
    // 40 entries, each code 1, fill the history before the queue is tested.
    for (int i = 0; i < 40; ++i) sp->speak_message(std::vector<uint8_t>{1}.data(), 1, 'M');
    ASSERT_TRUE(wait_idle());
    host.speaks.clear();
    audio().hold(true);
    // Posting key 0 on every pump makes the first busy wait give up at once.
    host.on_pump = [&](bool) { post_key(0); };  // leave the busy wait at once
    sp->speak_history();
    host.on_pump = nullptr;
    audio().hold(false);
    // One playing and 31 waiting were taken; the 33rd was refused and the
    // rest were not tried.
    EXPECT_EQ(host.speaks.size(), 32u);
    ASSERT_TRUE(wait_idle());
}

TEST_F(QueueTest, SpeechSwitch) {
    int redraws = 0;
    sp->links.speech_indicator = [&] { ++redraws; };
    const uint8_t one = 1;
    // speech_off, the two toggles and each indicator redraw are counted: three switches give
    // redraws == 3.
    sp->speech_off();
    EXPECT_EQ(int(dev->status.SpeechOn), 0);
    sp->speak_message(&one, 1, 'M');
    EXPECT_TRUE(host.speaks.empty());
    sp->speech_toggle();
    EXPECT_EQ(int(dev->status.SpeechOn), 1);
    sp->speak_message(&one, 1, 'M');
    EXPECT_EQ(host.speaks.size(), 1u);
    ASSERT_TRUE(wait_idle());

    // Off stops what plays.
    audio().hold(true);
    sp->speak_message(&one, 1, 'M');
    ASSERT_TRUE(wait_for([&] { return sp->state() == SPEECH_PLAYING; }));
    sp->speech_toggle();
    EXPECT_EQ(int(dev->status.SpeechOn), 0);
    EXPECT_EQ(sp->state(), SPEECH_IDLE);
    EXPECT_EQ(redraws, 3);
    audio().hold(false);
}

TEST_F(QueueTest, RandomTestModeStartsNoSpeech) {
    // While random_test holds the marker, speaking, recording and importing all return 0 and start
    // nothing.
    dev->random_test = RANDOM_TEST_MARKER;
    EXPECT_EQ(speak1(1, 'M'), 0);
    EXPECT_EQ(sp->record(0, 1), 0);
    EXPECT_EQ(sp->import_sound(0), 0);
    dev->random_test = 0;
    EXPECT_TRUE(host.speaks.empty());
    EXPECT_FALSE(sp->busy());

    // Queued before the mode began: only what already played is heard.
    audio().hold(true);
    speak1(1, 'M');
    speak1(1, 'M');
    ASSERT_TRUE(wait_for([&] { return sp->state() == SPEECH_PLAYING; }));
    dev->random_test = RANDOM_TEST_MARKER;
    audio().hold(false);
    ASSERT_TRUE(wait_idle());
    dev->random_test = 0;
    // Only the first request, already playing when the mode began, is heard: 200 samples. The
    // second is dropped.
    EXPECT_EQ(audio().samples().size(), 200u);
}
