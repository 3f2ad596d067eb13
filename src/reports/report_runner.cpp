/*
 * Runs the report menu commands and passes typed words to Write with Icons for one device.
 * install_report_commands creates one Session held by both closures it puts in dev.seams, so the
 * writer made by a Write with Icons command and the play list of the last shown report last
 * between calls. run asks the user for what a report needs (a core icon, an activity, a page or
 * lookup text), builds it with make_report and shows it, while the play command speaks a message
 * from the stored play list. The word seam hands each pending word and its marks to the current
 * writer and returns the writer's answer to the host.
 */
#include "reports/report_runner.h"

#include <memory>

#include "core/command_ids.h"
#include "core/device.h"
#include "core/host.h"
#include "core/texts.h"
#include "dbase/keys.h"
#include "dbase/vocab_files.h"
#include "screen/screen.h"
#include "speech/speech.h"
#include "reports/area_records.h"
#include "reports/vocab_reports.h"
#include "reports/write_icons.h"
#include "dbase/database.h"
#include "vocab/activities.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"

namespace lt {

namespace {

constexpr int CMD_PLAY_WAV = cmd::PLAY_WAV, CMD_CORE_KEYS = cmd::CORE_KEYS, CMD_LOOKUP = cmd::LOOKUP,
              CMD_WWI = cmd::WRITE_WITH_ICONS, CMD_ACTIVITY = cmd::SPECIFIC_ACTIVITY, CMD_PAGE = cmd::SPECIFIC_PAGE,
              CMD_CORE_STARTS = cmd::CORE_STARTS, CMD_DYN_CONTAINS = cmd::DYN_CONTAINS;

// What a Write with Icons session keeps between typed words.
struct Session {
    std::unique_ptr<WriteWithIcons> writer;
    std::vector<PlayItem> play_list;  // of the report shown last
};

// An OK message box with a fixed title text.
void tell(Device& dev, const std::string& text) { dev.host.message_box(dev.txt(_VDTITLE979), text, MsgButtons::Ok); }

// The core icons as the "Core Icons" list offers them: (icon name or label, icon code).
std::vector<std::pair<std::string, std::string>> core_icons(Device& dev) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!dev.files) return out;
    const KeyLayout& l = dev.files->keys;
    for (int r = 0; r < l.rows(); ++r)
        for (int c = 0; c < l.cols(); ++c) {
            const CKey& k = l.key(r, c);
            if (int(k.Icon) == 255) continue;
            const std::string name = k.IconName.c_str()[0] ? k.IconName.c_str() : k.Label.c_str();
            const std::string label = k.Label.c_str();
            out.emplace_back(name, label.empty() || label == name ? name : name + " - " + label);
        }
    return out;
}

bool any_dynamic_link(Device& dev) {
    bool any = false;
    // Looks for a spell-area record whose key has at least 2 bytes and starts with
    // SPELL_ACTIVITY_LINK; the callback returns false once one is found.
    for_each_area_record(dev.db->AreaBytes(DB_AREA_SPELL), [&](const AreaRecord& r) {
        any = r.klen >= 2 && r.key[0] == SPELL_ACTIVITY_LINK;
        return !any;
    });
    return any;
}

void run(Device& dev, Session& session, int command) {
    std::string arg;
    ReportKind kind = ReportKind::CoreKeys;
    const int area = int(dev.globals.Area);
    if (command == CMD_PLAY_WAV) {
        // The recorded messages of the report shown: the one chosen is played.
        if (session.play_list.empty()) {
            tell(dev, dev.txt(_NORECS988));
            return;
        }
        std::vector<std::string> items;
        for (const PlayItem& p : session.play_list) items.push_back(p.text + " - " + p.file);
        const int pick = dev.host.choose_item(dev.txt(_PLAYLST987), items);
        // A cancelled or out-of-range pick, or a device without speech, plays nothing.
        if (pick < 0 || size_t(pick) >= session.play_list.size() || !dev.speech) return;
        const PlayItem& p = session.play_list[size_t(pick)];
        dev.speech->speak(p.codes.data(), int(p.codes.size()), p.type, 0);
        return;
    }
    if (command == CMD_WWI) {
        WwiSettings s;
        if (!dev.host.wwi_setup(s)) return;  // Cancel ends the command
        // Replaces any earlier writer, so only the latest session receives words.
        session.writer = std::make_unique<WriteWithIcons>(dev, s);
        // Several sequences say a word: the user picks one (Icon Sequence Selection).
        session.writer->choose = [&dev](const std::string& word, const std::vector<Path>& paths) {
            std::vector<std::string> items;
            for (const Path& p : paths) {
                std::string line;
                for (const PathStep& st : p) {
                    KeyFace f;
                    face_of_step(dev, st, f);
                    line += (line.empty() ? "" : " + ") + (f.label.empty() ? f.icon : f.label);
                }
                items.push_back(line);
            }
            return dev.host.choose_item(format_text(dev.txt(_WWISELF1002), word.c_str()), items);
        };
        Document doc;
        doc.title = dev.txt(_WWIPAGE1017);
        if (s.instructions) wwi_instructions(dev, s, doc);
        // Set after the instructions are added, so body_start separates instruction runs from the
        // words typed later.
        doc.body_start = doc.runs.size();
        // If the document is not shown the writer is dropped and typed words are ignored;
        // otherwise the previous report's play list is cleared.
        if (!dev.host.show_document(doc, command)) session.writer.reset();
        else session.play_list.clear();
        return;
    }
    if (command >= CMD_CORE_STARTS && command <= CMD_DYN_CONTAINS) {
        // The six commands from CMD_CORE_STARTS must be consecutive in the order of kinds below;
        // the last three are the dynamic ones, which need a spell-area link record, while the
        // others need a non-empty semacode area.
        const bool dyn = command >= CMD_CORE_STARTS + 3;
        // Nothing to list: the message, and no dialog.
        if (dyn ? !any_dynamic_link(dev) : dev.db->AreaBytes(DB_AREA_SEMACODE).empty()) {
            tell(dev, format_text(dev.txt(dyn ? _NODYN920 : _NOCORE919), area));
            return;
        }
        const auto icons = core_icons(dev);
        std::vector<std::string> items;
        for (const auto& i : icons) items.push_back(i.second);
        const int pick = dev.host.choose_item(dev.txt(_CORICNS927), items);
        if (pick < 0 || size_t(pick) >= icons.size()) return;
        arg = icons[size_t(pick)].first;
        static constexpr ReportKind kinds[] = {ReportKind::StartsWith,    ReportKind::EndsWith,
                                               ReportKind::Contains,      ReportKind::DynStartsWith,
                                               ReportKind::DynEndsWith,   ReportKind::DynContains};
        kind = kinds[command - CMD_CORE_STARTS];
    } else if (command == CMD_ACTIVITY) {
        if (dev.activities->activity_count() <= 0) {
            tell(dev, format_text(dev.txt(_NOACT921), area));
            return;
        }
        std::vector<std::string> names;
        for (int i = 0; i < dev.activities->activity_count(); ++i) {
            // strnlen keeps the name inside the buffer even if it has no terminating zero.
            char n[LABEL_BUF] = {};
            dev.activities->activity_header(dev.activities->activity_at(i), nullptr, nullptr, nullptr, n);
            names.emplace_back(n, strnlen(n, sizeof n));
        }
        const int pick = dev.host.choose_item(dev.txt(_ACTSDLG935), names);
        if (pick < 0 || size_t(pick) >= names.size()) return;
        arg = names[size_t(pick)];
        kind = ReportKind::Activity;
    } else if (command == CMD_PAGE) {
        const std::vector<int> pages = dev.pages->PageList(false);
        if (pages.empty()) {
            tell(dev, format_text(dev.txt(_NOPG922), area));
            return;
        }
        std::vector<std::string> names;
        for (int p : pages) names.push_back(dev.pages->page_name(p));
        const int pick = dev.host.choose_item(dev.txt(_PGSDLG940), names);
        if (pick < 0 || size_t(pick) >= names.size()) return;
        arg = names[size_t(pick)];
        kind = ReportKind::Page;
    } else if (command == CMD_LOOKUP) {
        const auto text = dev.host.ask_text(dev.txt(_LOOKUPT981), dev.txt(_LOOKUPP982));
        if (!text || text->empty()) return;
        // Lookup text is cut to its first 80 bytes.
        arg = text->substr(0, 80);
        kind = ReportKind::Lookup;
    } else if (command != CMD_CORE_KEYS) {
        return;
    }
    Report r = make_report(dev, kind, arg);
    // make_report's messages are shown even when the report failed.
    for (const std::string& m : r.messages) tell(dev, m);
    // The play list is replaced only by a report that was actually shown.
    if (r.ok && dev.host.show_document(r.doc, command)) session.play_list = r.doc.play_list;
}

}  // namespace

void install_report_commands(Device& dev) {
    // Shared ownership lets both seams use the same Session for as long as either is installed.
    auto session = std::make_shared<Session>();
    dev.seams.run_report = [&dev, session](int command) { run(dev, *session, command); };
    dev.seams.wwi_word = [&dev, session] {
        auto pending = dev.host.take_wwi_word();
        // No pending word, or no writer from a Write with Icons command, does nothing.
        if (!pending || !session->writer) return;
        WriteWithIcons& w = *session->writer;
        // An end mark is set only together with a start mark; a word without a forced start clears
        // both.
        if (pending->forced_start >= 0) {
            w.mark_start(pending->forced_start);
            if (pending->forced_end >= 0) w.mark_end(pending->forced_end);
        } else {
            w.clear_marks();
        }
        dev.host.wwi_answer(w.word_ended(pending->before, pending->typed));
    };
}

}  // namespace lt
