/*
 * Runs the Vocabulary menu's device-side commands: the listings, Write with Icons, Play WAV File,
 * the Icon Rationale and printing. Each command asks the host what to act on, builds a Report or
 * Document, and shows it through the host's view. `Reports` remembers the last report shown in
 * `shown_`, `shown_command_` and `play_list_`, which Play WAV File and the Icon Rationale read
 * later. `writer_` lives only while Write with Icons owns the view: another report shown in the
 * view resets it, and `word_typed` does nothing without it. The host defaults at the top reduce
 * the picture dialogs to plain text lists and prompts.
 */
#include "reports/reports.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/buffers.h"
#include "core/command_ids.h"
#include "core/device.h"
#include "core/host.h"
#include "core/texts.h"
#include "dbase/database.h"
#include "dbase/keys.h"
#include "dbase/tutor.h"
#include "dbase/vocab_files.h"
#include "reports/area_records.h"
#include "reports/board_book.h"
#include "reports/doc_writers.h"
#include "reports/report_host.h"
#include "reports/write_icons.h"
#include "screen/screen.h"
#include "speech/speech.h"
#include "vocab/activities.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"

namespace lt {

// ---- the host's defaults for the reports' own dialogs ------------------------------

int Host::choose_pictures(PictureChoice& c) {
    // The pictures are dropped and only the item texts reach `choose_item`, so the index it
    // returns matches `c.items` one for one.
    std::vector<std::string> items;
    for (const PictureChoice::Item& i : c.items) items.push_back(i.text);
    return choose_item(c.title, items);
}

// The current rationale (the unnamed second argument) is not offered as a starting text; the user
// types the new one from empty.
std::optional<std::string> Host::edit_rationale(const PictureChoice& icon, const std::string&) {
    return ask_text(icon.title, icon.prompt);
}

// Default-constructed settings, which `options()` turns into the keys' own size with rows fitted
// to the view.
ReportSettings Host::report_settings() { return ReportSettings{}; }

namespace {

constexpr uint8_t SPELL_RATIONALE_1 = 0x34;
constexpr uint8_t SPELL_RATIONALE_2 = 0x35;
constexpr size_t RATIONALE_PART = 127;
constexpr size_t RATIONALE_MAX = 254;
constexpr int CHOICES_MAX = 20;  // completions the Choices list offers

// The core icons as the "Core Icons" list offers them: (icon name or label, item text).
std::vector<std::pair<std::string, std::string>> core_icons(Device& dev) {
    // Returns an empty list when the device has no key layout loaded.
    std::vector<std::pair<std::string, std::string>> out;
    if (!dev.files) return out;
    const KeyLayout& l = dev.files->keys;
    for (int r = 0; r < l.rows(); ++r)
        for (int c = 0; c < l.cols(); ++c) {
            const CKey& k = l.key(r, c);
            // A key whose Icon is 255 has no core icon and is left out of the list.
            if (int(k.Icon) == 255) continue;
            // The icon name falls back to the key label when the name is empty. For example,
            // IconName "APPLE" with Label "eat" gives the pair ("APPLE", "APPLE - eat"), while an
            // empty or equal label gives just "APPLE".
            const std::string name = k.IconName.c_str()[0] ? k.IconName.c_str() : k.Label.c_str();
            const std::string label = k.Label.c_str();
            out.emplace_back(name, label.empty() || label == name ? name : name + " - " + label);
        }
    return out;
}

bool any_dynamic_link(Device& dev) {
    bool any = false;
    for_each_area_record(dev.db->AreaBytes(DB_AREA_SPELL), [&](const AreaRecord& r) {
        // Each record overwrites `any`, and returning `!any` stops the walk at the first dynamic
        // activity link, so `any` ends true only if such a record was found.
        any = r.klen >= 2 && r.key[0] == SPELL_ACTIVITY_LINK;
        return !any;
    });
    return any;
}

std::string name_of(const KeyFace& f) { return f.label.empty() ? f.icon : f.label; }

// The keys of a path as pictures and their names joined.
PictureChoice::Item path_item(Device& dev, const Path& p, double scale) {
    PictureChoice::Item item;
    for (const PathStep& st : p) {
        KeyFace f;
        face_of_step(dev, st, f);
        item.keys.push_back(key_picture(dev, f, scale));
        // Names are joined with " + ", so a three-key path reads like "A + B + C", and the key
        // pictures stay in the same order.
        item.text += (item.text.empty() ? "" : " + ") + name_of(f);
    }
    return item;
}

// Index words (upper case) that start with `prefix` and are longer, shortest first.
std::vector<std::string> index_words_starting(Device& dev, const std::string& prefix, size_t max) {
    std::vector<std::string> out;
    // An empty prefix would match every index word, so it returns nothing instead; so does a
    // device without a word index.
    if (prefix.empty() || !dev.tutor) return out;
    for_each_area_record(dev.tutor->AreaBytes(), [&](const AreaRecord& r) {
        const std::string w(reinterpret_cast<const char*>(r.key), size_t(r.klen));
        // Only words strictly longer than the prefix are kept, so the typed word itself is never
        // offered as its own completion.
        if (w.size() > prefix.size() && w.compare(0, prefix.size(), prefix) == 0) out.push_back(w);
        return true;
    });
    // Sorted by length and then alphabetically. With prefix "CA", the words CAMEL, CAT and CAR
    // come out as CAR, CAT, CAMEL, and the cut to `max` keeps the shortest ones.
    std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    if (out.size() > max) out.resize(max);
    return out;
}

}  // namespace

Reports::Reports(Device& dev) : dev_(dev) {}
Reports::~Reports() = default;

// All of the reports' messages use the same box title and a single OK button.
void Reports::tell(const std::string& text) { dev_.host.message_box(dev_.txt(_VDTITLE979), text, MsgButtons::Ok); }

ReportOptions Reports::options() {
    const ReportSettings s = dev_.host.report_settings();
    ReportOptions o;
    // `wwi_factor` maps the chosen size index to a picture scale only when one size is requested;
    // otherwise each key keeps its own scale of 1.0.
    o.scale = s.one_size ? wwi_factor(s.size_index) : 1.0;
    o.labels = s.show_labels;
    // At the keys' own size the rows are made to fit the view; a size the
    // user chose is kept.
    o.fit_rows = !s.one_size;
    return o;
}

void Reports::command(int id) {
    switch (id) {
        case cmd::PLAY_WAV: play_wav(); return;
        case cmd::WRITE_WITH_ICONS: write_with_icons(); return;
        case cmd::ICON_RATIONALE: edit_rationale(); return;
        case cmd::PRINT: print_view(false); return;
        case cmd::EXPORT_PDF: print_view(true); return;
        case cmd::PRINT_BOOK: print_book(); return;
        // Every other id, including unknown ones, goes to `listing`, which ignores ids it does not
        // handle.
        default: listing(id); return;
    }
}

void Reports::play_wav() {
    // The recorded messages of the report shown: the one chosen is played.
    if (play_list_.empty()) {
        tell(dev_.txt(_NORECS988));
        return;
    }
    std::vector<std::string> items;
    // The list shows "text - file" for each recording, in the same order as `play_list_`, so the
    // returned index selects the entry directly.
    for (const PlayItem& p : play_list_) items.push_back(p.text + " - " + p.file);
    const int pick = dev_.host.choose_item(dev_.txt(_PLAYLST987), items);
    // A cancelled dialog gives a negative pick. Nothing is played when the device has no speech
    // engine.
    if (pick < 0 || size_t(pick) >= play_list_.size() || !dev_.speech) return;
    const PlayItem& p = play_list_[size_t(pick)];
    dev_.speech->speak(p.codes.data(), int(p.codes.size()), p.type, 0);
}

void Reports::write_with_icons() {
    WwiSettings s;
    // The previous writer is kept when setup is cancelled, so an open Write with Icons view keeps
    // working.
    if (!dev_.host.wwi_setup(s)) return;  // Cancel ends the command
    // The writer and its two callbacks are set up before the view is shown, so a word typed as
    // soon as the view opens already has a writer to answer it.
    writer_ = std::make_unique<WriteWithIcons>(dev_, s);
    // Same scale rule as `options()`, applied to the pictures in the two dialogs below.
    const double scale = s.one_size ? wwi_factor(s.size_index) : 1.0;
    // Several sequences say a word: the user picks one (Icon Sequence Selection).
    writer_->choose = [this, scale](const std::string& word, const std::vector<Path>& paths) {
        PictureChoice c;
        c.title = dev_.txt(_WWISEL1001);
        c.prompt = format_text(dev_.txt(_WWISELF1002), word.c_str());
        for (const Path& p : paths) c.items.push_back(path_item(dev_, p, scale));
        c.check_text = dev_.txt(_WWISHOW1003);
        c.checked = true;
        const int pick = dev_.host.choose_pictures(c);
        // `writer_` is checked again because the callback runs inside the host's dialog, after the
        // writer was created.
        if (!c.checked && writer_) {
            // Clearing the box switches the choices off, here and in the preferences.
            writer_->set_sequence_choices(false);
            dev_.host.store_preference("ShowSequenceChoices", 0);
        }
        return pick;
    };
    // Tab after the start of a word: the words and phrases of the vocabulary
    // that complete it (Choices); "No Key" keeps the word as typed.
    writer_->complete = [this, scale](const std::string& typed) -> std::string {
        // `word_key` upper-cases and trims the typed text, so "ca" searches for index words
        // starting with "CA". At most CHOICES_MAX (20) words are considered.
        const std::vector<std::string> words = index_words_starting(dev_, word_key(typed), CHOICES_MAX);
        PictureChoice c;
        c.title = dev_.txt(_WWICHO1004);
        c.prompt = dev_.txt(_WWICHOT1005);
        c.other_button = dev_.txt(_WWINOK1006);
        std::vector<std::string> texts;
        for (const std::string& w : words) {
            const std::vector<Path> paths = writer_->usable_paths(w);
            // Words the writer cannot currently reach by any path are skipped, so `texts` and
            // `c.items` stay parallel and share the dialog's index.
            if (paths.empty()) continue;
            PictureChoice::Item item = path_item(dev_, paths.front(), scale);
            item.text = completion_text(typed, w);
            texts.push_back(item.text);
            c.items.push_back(std::move(item));
        }
        if (c.items.empty()) return {};
        const int pick = dev_.host.choose_pictures(c);
        // Any pick outside the offered items, including a cancel, returns an empty string.
        if (pick < 0 || size_t(pick) >= texts.size()) return {};
        return texts[size_t(pick)];
    };
    Document doc;
    doc.title = dev_.txt(_WWIPAGE1017);
    if (s.instructions) wwi_instructions(dev_, s, doc);
    // The body starts after the instruction runs, if there are any, so with instructions switched
    // off it starts at 0.
    doc.body_start = doc.runs.size();
    if (!dev_.host.show_document(doc, cmd::WRITE_WITH_ICONS)) {
        // A view that could not be shown leaves no writer behind, so `word_typed` ignores anything
        // that arrives afterwards.
        writer_.reset();
        return;
    }
    // Write with Icons has no recordings, so Play WAV File then reports that there are none.
    play_list_.clear();
    shown_ = doc;
    shown_command_ = cmd::WRITE_WITH_ICONS;
}

void Reports::word_typed() {
    // Nothing happens when the host has no word pending or when Write with Icons is not running.
    auto pending = dev_.host.take_wwi_word();
    if (!pending || !writer_) return;
    WriteWithIcons& w = *writer_;
    // A start forced by the view (and optionally an end) bounds the word; without one, marks left
    // by an earlier word are cleared before the word is judged.
    if (pending->forced_start >= 0) {
        w.mark_start(pending->forced_start);
        if (pending->forced_end >= 0) w.mark_end(pending->forced_end);
    } else {
        w.clear_marks();
    }
    dev_.host.wwi_answer(w.word_ended(pending->before, pending->typed));
}

void Reports::listing(int command) {
    std::string arg;
    ReportKind kind = ReportKind::CoreKeys;
    // The area number fills the "nothing to list" messages below.
    const int area = int(dev_.globals.Area);
    if (command >= cmd::CORE_STARTS && command <= cmd::DYN_CONTAINS) {
        // The six core-icon commands are taken as consecutive ids: the first three list sequences
        // and the last three list dynamic links.
        const bool dyn = command >= cmd::CORE_STARTS + 3;
        // Nothing to list: the message, and no dialog.
        if (dyn ? !any_dynamic_link(dev_) : dev_.db->AreaBytes(DB_AREA_SEMACODE).empty()) {
            tell(format_text(dev_.txt(dyn ? _NODYN920 : _NOCORE919), area));
            return;
        }
        const auto icons = core_icons(dev_);
        std::vector<std::string> items;
        for (const auto& i : icons) items.push_back(i.second);
        const int pick = dev_.host.choose_item(dev_.txt(_CORICNS927), items);
        // The item texts and the icons share indices, so the pick is turned into the icon's name,
        // which becomes the report argument.
        if (pick < 0 || size_t(pick) >= icons.size()) return;
        arg = icons[size_t(pick)].first;
        static constexpr ReportKind kinds[] = {ReportKind::StartsWith,    ReportKind::EndsWith,
                                               ReportKind::Contains,      ReportKind::DynStartsWith,
                                               ReportKind::DynEndsWith,   ReportKind::DynContains};
        // The offset from CORE_STARTS picks the report kind; for example CORE_STARTS + 4 gives
        // DynEndsWith.
        kind = kinds[command - cmd::CORE_STARTS];
    } else if (command == cmd::SPECIFIC_ACTIVITY) {
        // The area number fills the "no activities" message.
        if (dev_.activities->activity_count() <= 0) {
            tell(format_text(dev_.txt(_NOACT921), area));
            return;
        }
        std::vector<std::string> names;
        for (int i = 0; i < dev_.activities->activity_count(); ++i) {
            char n[LABEL_BUF] = {};
            dev_.activities->activity_header(dev_.activities->activity_at(i), nullptr, nullptr, nullptr, n);
            // `strnlen` stops at the buffer size, so a name that fills LABEL_BUF without a
            // terminator is still read safely.
            names.emplace_back(n, strnlen(n, sizeof n));
        }
        const int pick = dev_.host.choose_item(dev_.txt(_ACTSDLG935), names);
        if (pick < 0 || size_t(pick) >= names.size()) return;
        arg = names[size_t(pick)];
        kind = ReportKind::Activity;
    } else if (command == cmd::SPECIFIC_PAGE) {
        // These are the pages the page list offers; an empty list means there is nothing to
        // choose, so the message is shown and no dialog opens.
        const std::vector<int> pages = dev_.pages->PageList(false);
        if (pages.empty()) {
            tell(format_text(dev_.txt(_NOPG922), area));
            return;
        }
        std::vector<std::string> names;
        for (int p : pages) names.push_back(dev_.pages->page_name(p));
        const int pick = dev_.host.choose_item(dev_.txt(_PGSDLG940), names);
        if (pick < 0 || size_t(pick) >= names.size()) return;
        arg = names[size_t(pick)];
        kind = ReportKind::Page;
    } else if (command == cmd::LOOKUP) {
        const auto text = dev_.host.ask_text(dev_.txt(_LOOKUPT981), dev_.txt(_LOOKUPP982));
        if (!text || text->empty()) return;
        // A cancelled or empty entry ends the command. Longer text is cut to its first 80
        // characters before it is looked up.
        arg = text->substr(0, 80);
        kind = ReportKind::Lookup;
    } else if (command != cmd::CORE_KEYS) {
        // CORE_KEYS falls through with the default kind and an empty argument; any other id stops
        // here.
        return;
    }
    Report r = make_report(dev_, kind, arg, options());
    // The report's messages are shown even when the report failed, so the user learns why nothing
    // appears.
    for (const std::string& m : r.messages) tell(m);
    if (r.ok && dev_.host.show_document(r.doc, command)) {
        play_list_ = r.doc.play_list;
        shown_ = std::move(r.doc);
        shown_command_ = command;
        // A new report replaces Write with Icons in the view, so its writer is dropped.
        writer_.reset();
    }
}

// ---- the Icon Rationale -------------------------------------------------------------

std::string Reports::rationale(int icon) {
    std::string out;
    // The rationale is stored as up to two Spell-area records keyed by (code, icon); a missing
    // record adds nothing to the text.
    for (uint8_t code : {SPELL_RATIONALE_1, SPELL_RATIONALE_2}) {
        const uint8_t key[2] = {code, uint8_t(icon)};
        unsigned char* m = nullptr;
        const int n = dev_.db->DbGetBytes(DB_AREA_SPELL, key, 2, &m, nullptr, nullptr, nullptr, nullptr);
        if (n > 0 && m) out.append(reinterpret_cast<const char*>(m), size_t(n));
        // Each buffer `DbGetBytes` hands back is released through the device's buffer pool.
        if (m) dev_.buffers->buffer_free(&m);
    }
    if (out.size() > RATIONALE_MAX) out.resize(RATIONALE_MAX);
    return out;
}

bool Reports::set_rationale(int icon, const std::string& text_in) {
    // Only icons 0 to 254 can hold a rationale; any other number is refused without touching the
    // database.
    if (icon < 0 || icon > 254) return false;
    std::string text = text_in.substr(0, RATIONALE_MAX);
    // Line breaks would end the details line of the report: blanks instead.
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == 0) c = ' ';
    // The text is split at RATIONALE_PART. A 200-character text becomes 127 + 73 characters, a
    // text of up to 127 characters leaves the second part empty, and RATIONALE_MAX (254) fills
    // both parts exactly.
    const std::string parts[2] = {text.substr(0, std::min(text.size(), RATIONALE_PART)),
                                  text.size() > RATIONALE_PART ? text.substr(RATIONALE_PART) : std::string()};
    const uint8_t codes[2] = {SPELL_RATIONALE_1, SPELL_RATIONALE_2};
    // The old records go only when the new ones fit: check the room first.
    std::vector<std::pair<std::array<uint8_t, 2>, std::string>> old;
    // Both old records are copied into `old` and then deleted, so that adding the new parts starts
    // from an empty slot.
    for (int i = 0; i < 2; ++i) {
        const uint8_t key[2] = {codes[i], uint8_t(icon)};
        unsigned char* m = nullptr;
        const int n = dev_.db->DbGetBytes(DB_AREA_SPELL, key, 2, &m, nullptr, nullptr, nullptr, nullptr);
        if (n > 0 && m) old.push_back({{codes[i], uint8_t(icon)}, std::string(reinterpret_cast<const char*>(m), size_t(n))});
        if (m) dev_.buffers->buffer_free(&m);
        dev_.db->DbDelete(DB_AREA_SPELL, key, 2);
    }
    bool ok = true;
    for (int i = 0; i < 2 && ok; ++i) {
        // An empty part writes no record, so an empty text removes the rationale altogether.
        if (parts[i].empty()) continue;
        const uint8_t key[2] = {codes[i], uint8_t(icon)};
        ok = dev_.db->DbAdd(DB_AREA_SPELL, key, 2, reinterpret_cast<const uint8_t*>(parts[i].data()),
                            int(parts[i].size()), nullptr, nullptr, 0, 0) == DB_OK;
    }
    // When an add fails, the new records written so far are deleted and the saved old records are
    // added back.
    if (!ok) {
        // No room: the rationale stays as it was.
        for (uint8_t code : codes) {
            const uint8_t key[2] = {code, uint8_t(icon)};
            dev_.db->DbDelete(DB_AREA_SPELL, key, 2);
        }
        for (const auto& [key, m] : old)
            dev_.db->DbAdd(DB_AREA_SPELL, key.data(), 2, reinterpret_cast<const uint8_t*>(m.data()), int(m.size()),
                           nullptr, nullptr, 0, 0);
    }
    // The Spell area is marked changed whether or not the new text was stored.
    dev_.db->dirty.spell = true;
    return ok;
}

void Reports::edit_rationale() {
    const int index = dev_.host.take_view_picture();
    // A rationale can be edited only from pictures of the Core Keys listing, and only with a
    // picture index that exists in the report shown.
    if (shown_command_ != cmd::CORE_KEYS || index < 0 || size_t(index) >= shown_.pictures.size()) return;
    const DocPicture& pic = shown_.pictures[size_t(index)];
    if (pic.icon < 0) {
        dev_.error_beep(false);  // a key without an icon has no rationale
        return;
    }
    const int icon = pic.icon;
    PictureChoice c;
    c.title = dev_.txt(_RATDLG973);
    c.prompt = dev_.txt(_RATLBL974);
    KeyFace f;
    face_of_icon(dev_, icon, f);
    c.items.push_back(PictureChoice::Item{{key_picture(dev_, f)}, name_of(f)});
    const std::string old = rationale(icon);
    const auto text = dev_.host.edit_rationale(c, old);
    // Nothing is written when the dialog is cancelled or the text is unchanged.
    if (!text || *text == old) return;
    if (!set_rationale(icon, *text)) {
        tell(dev_.txt(_MEMFULL92));
        return;
    }
    // The report shows the new rationale in its details.
    Report r = make_report(dev_, ReportKind::CoreKeys, {}, options());
    // `shown_command_` is still CORE_KEYS, so further pictures can be edited from the rebuilt
    // report.
    if (r.ok && dev_.host.show_document(r.doc, cmd::CORE_KEYS)) {
        play_list_ = r.doc.play_list;
        shown_ = std::move(r.doc);
    }
}

// ---- printing -------------------------------------------------------------------------

void Reports::print_view(bool pdf) {
    Document doc;
    // The host fills `doc` with what its view shows; when it reports nothing to print, the user
    // sees the no-print message instead.
    if (!dev_.host.view_document(doc)) {
        tell(dev_.txt(_NOPRINT2121));
        return;
    }
    PrintJob job;
    job.title = doc.title;
    job.pdf = pdf;
    // The lambda holds `doc` by reference; it is used only inside the `print` call below, while
    // `doc` is still alive.
    job.paint = [&doc](QPagedPaintDevice& out) { return paint_document(doc, out); };
    std::string error;
    // A return of 0 from `print` is shown to the user as a print error together with the host's
    // error text.
    if (dev_.host.print(job, &error) == 0) tell(format_text(dev_.txt(_PRINTERR2122), error.c_str()));
}

std::vector<Reports::BookItem> Reports::book_items() {
    std::vector<BookItem> out;
    // Items keep the dialog's order: the pages, then one core-keyboard item, then the activities.
    for (int p : dev_.pages->PageList(false)) out.push_back({BookItem::Page, dev_.pages->page_name(p)});
    out.push_back({BookItem::Core, {}});
    for (int i = 0; i < dev_.activities->activity_count(); ++i) {
        char n[LABEL_BUF] = {};
        // Activities whose header call does not return 1 are left out of the book.
        if (dev_.activities->activity_header(dev_.activities->activity_at(i), nullptr, nullptr, nullptr, n) != 1) continue;
        out.push_back({BookItem::Activity, std::string(n, strnlen(n, sizeof n))});
    }
    return out;
}

std::vector<Board> Reports::book_boards(const std::vector<BookItem>& chosen, const BoardOptions& o, std::string* error) {
    std::vector<Board> out;
    std::string why;
    for (const BookItem& item : chosen) {
        std::vector<Board> b = item.kind == BookItem::Page   ? page_board(dev_, item.name, o, &why)
                               : item.kind == BookItem::Core ? core_board(dev_, o, &why)
                                                             : activity_boards(dev_, item.name, o, &why);
        // The boards of all chosen items are collected in order into one list; an activity item
        // can add several boards.
        for (Board& x : b) out.push_back(std::move(x));
    }
    // The error is filled in only when no board at all was produced; it holds the last reason
    // given, or a generic message if there was none.
    if (out.empty() && error) *error = why.empty() ? dev_.txt(_BOOKNONE2123) : why;
    return out;
}

void Reports::print_book() {
    const std::vector<BookItem> items = book_items();
    BookRequest r;
    bool pages = false;
    for (size_t i = 0; i < items.size(); ++i) {
        const BookItem& it = items[i];
        // `r.items` gets one label per book item at the same index, so the indices in `r.chosen`
        // refer to both lists.
        r.items.push_back(it.kind == BookItem::Core ? std::string(dev_.txt(_BOOKCORE2105))
                                                    : format_text(dev_.txt(it.kind == BookItem::Page ? _BOOKPG2107 : _BOOKACT2106),
                                                                  it.name.c_str()));
        if (it.kind == BookItem::Page) {
            // Pages are preselected when the area has any; the preselected indices are the pages'
            // own positions in `items`.
            r.chosen.push_back(int(i));
            pages = true;
        }
    }
    // An area without pages offers its core keyboard and activities first.
    if (!pages)
        for (size_t i = 0; i < items.size(); ++i) r.chosen.push_back(int(i));
    if (!dev_.host.board_book_setup(r)) return;
    std::vector<BookItem> chosen;
    // Indices the dialog returns outside `items` are ignored.
    for (int i : r.chosen)
        if (i >= 0 && size_t(i) < items.size()) chosen.push_back(items[size_t(i)]);
    std::string error;
    const std::vector<Board> boards = chosen.empty() ? std::vector<Board>{} : book_boards(chosen, r.options, &error);
    if (boards.empty()) {
        tell(chosen.empty() ? std::string(dev_.txt(_BOOKNONE2123)) : error);
        return;
    }
    PrintJob job;
    job.title = area_title(dev_);
    job.landscape = true;
    // The options are copied into the lambda by value; `boards` is held by reference and outlives
    // the `print` call.
    const BoardOptions o = r.options;
    job.paint = [this, &boards, o](QPagedPaintDevice& out) { return paint_board_book(dev_, boards, out, o); };
    std::string perr;
    if (dev_.host.print(job, &perr) == 0) tell(format_text(dev_.txt(_PRINTERR2122), perr.c_str()));
}

}  // namespace lt
