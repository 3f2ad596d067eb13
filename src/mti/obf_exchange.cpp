/*
 * Converts between the device's pages and boards in the open board JSON format: import_file reads
 * one .obf board or a zipped .obz package of a manifest, boards, images and sounds. It plans page
 * names, key codes, icons and recordings for every board before it touches anything, and then
 * applies the whole plan with a rollback if any step fails. export_file writes either the chosen
 * pages or, in an icon-sequence area, the core keyboard and its activities. Every key passes
 * through export_button, which gives pictures as PNG and recordings as WAV, inline as data URIs in
 * a single board or as zip entries listed in the manifest. Extra fields under the ext_lumentalker_
 * prefix carry key codes, colours, layouts, page numbers and the exact message, so an exported
 * board imports back onto the same keys.
 */
#include "mti/obf_exchange.h"

#include <sndfile.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "core/function_ids.h"
#include "core/buffers.h"
#include "core/cp1252.h"
#include "core/device.h"
#include "core/message.h"
#include "core/paths.h"
#include "core/texts.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "menus/settings.h"
#include "mti/obf_zip.h"
#include "pictures/picture_import.h"
#include "screen/icon_library.h"
#include "screen/palette.h"
#include "speech/record_file.h"
#include "speech/sound_codec.h"
#include "speech/sound_header.h"
#include "speech/speech.h"
#include "dbase/keys.h"
#include "vocab/activities.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"
#include "screen/screen.h"

namespace fs = std::filesystem;

namespace lt {

namespace {

// The format string that every written board and manifest carries, and that check_board_json and
// check_manifest_json require.
constexpr char kFormat[] = "open-board-0.1";

// Text n of the device's language with its arguments, as UTF-8 (what the
// results carry).
std::string say(const Device& dev, int n, std::initializer_list<std::string> args = {}) {
    // Device texts are Windows-1252, so each one is converted first; fill_text then puts in
    // arguments that are already UTF-8, and the whole result is UTF-8.
    return fill_text(cp1252_to_utf8(dev.txt(n)).c_str(), args);
}
// A device without texts, or with a negative language number, counts as language 0.
int language_of(const Device& dev) { return dev.texts ? std::max(0, dev.texts->language()) : 0; }
constexpr char kExt[] = "ext_lumentalker_";
// Short names for the functions that the standard actions (:backspace, :clear, :speak, :home) and
// page links map onto in both directions.
constexpr int FN_BACKSPACE = FN_DELETE_LAST_SELECTION;
constexpr int FN_CLEAR = FN_CLEAR_DISPLAY;
constexpr int FN_SPEAK = FN_SPEAK_DISPLAY;
constexpr int FN_HOME = FN_GOTO_HOME;
constexpr int FN_SET_PAGE_TEMP = FN_SET_PAGE_TEMPORARY;
// Longest message an imported key keeps; a longer one is cut to this many bytes and a note says
// so.
constexpr int kMaxMessage = 8150;
// Sample rate of every recording that import writes; imported sounds are resampled to it.
constexpr int kRecordRate = 11025;

std::string ext(const char* name) { return std::string(kExt) + name; }
QString qext(const char* name) { return QString::fromStdString(ext(name)); }
QString qs(const std::string& utf8) { return QString::fromStdString(utf8); }
std::string us(const QString& s) { return s.toStdString(); }

// The functions whose name argument names a page; on export these are the only ones that can
// become links to exported boards.
bool is_page_link(int f) { return f == FN_SET_PAGE || f == FN_SET_PAGE_TEMP || f == FN_RANDOM_CHOICE; }

// Ids may be strings or numbers.
std::string id_of(const QJsonValue& v) {
    // A numeric id becomes its integer digits only when it is finite, whole and below 1e15, so 7.0
    // gives "7" and 7.5 gives an empty id, which the callers treat as having no id.
    if (v.isString()) return us(v.toString());
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string((long long)d);
    }
    return {};
}

// ---- media -----------------------------------------------------------------------

// The bytes of a "data:" URI; false when it is not one or does not decode.
bool decode_data_uri(const std::string& uri, std::string& out, std::string* type = nullptr) {
    // "data:image/png;base64,AAAA" splits at the first comma into head "image/png;base64" and the
    // body; type is the head up to its first ';', here "image/png".
    if (uri.compare(0, 5, "data:") != 0) return false;
    const size_t comma = uri.find(',');
    if (comma == std::string::npos) return false;
    const std::string head = uri.substr(5, comma - 5);
    // fromRawData does not copy, so body points into uri and is used only while uri lives.
    const QByteArray body = QByteArray::fromRawData(uri.data() + comma + 1, qsizetype(uri.size() - comma - 1));
    if (type) *type = head.substr(0, head.find(';'));
    // A head ending in ";base64" is base64 and any decoding error rejects the URI; any other body
    // is percent-decoded, and an empty result also counts as a failure.
    if (head.size() >= 7 && head.compare(head.size() - 7, 7, ";base64") == 0) {
        auto r = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
        if (!r) return false;
        out.assign(r.decoded.constData(), size_t(r.decoded.size()));
    } else {
        const QByteArray d = QByteArray::fromPercentEncoding(body);
        out.assign(d.constData(), size_t(d.size()));
    }
    return !out.empty();
}

std::string data_uri(const std::string& type, const std::string& bytes) {
    // Always written as base64, which decode_data_uri reads back.
    const QByteArray b = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())).toBase64();
    return "data:" + type + ";base64," + std::string(b.constData(), size_t(b.size()));
}

// Decodes a sound held in memory through the codec library (WAV, OGG, MP3
// ... as it reads them) into mono 16-bit samples.
struct VirtualSound {
    // The codec library reads the sound through the callbacks below, which take their bytes from
    // this string by pointer, so the string has to outlive the open SNDFILE.
    const std::string* bytes;
    sf_count_t pos = 0;
};
sf_count_t vs_len(void* u) { return sf_count_t(static_cast<VirtualSound*>(u)->bytes->size()); }
sf_count_t vs_seek(sf_count_t off, int whence, void* u) {
    auto* v = static_cast<VirtualSound*>(u);
    const sf_count_t size = sf_count_t(v->bytes->size());
    // Seeks are clamped into 0..size, so a seek before the start or past the end stops at that
    // edge instead of failing.
    sf_count_t p = whence == SEEK_SET ? off : whence == SEEK_CUR ? v->pos + off : size + off;
    if (p < 0) p = 0;
    if (p > size) p = size;
    v->pos = p;
    return p;
}
sf_count_t vs_read(void* out, sf_count_t n, void* u) {
    auto* v = static_cast<VirtualSound*>(u);
    const sf_count_t size = sf_count_t(v->bytes->size());
    // A read at or past the end returns 0, which the library takes as the end of the data.
    if (n < 0 || v->pos >= size) return 0;
    const sf_count_t take = std::min(n, size - v->pos);
    std::memcpy(out, v->bytes->data() + v->pos, size_t(take));
    v->pos += take;
    return take;
}
// The virtual file is only read, so writing accepts nothing.
sf_count_t vs_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t vs_tell(void* u) { return static_cast<VirtualSound*>(u)->pos; }

bool decode_sound(const std::string& bytes, std::vector<int16_t>& mono, int& rate) {
    VirtualSound vs{&bytes};
    SF_VIRTUAL_IO io{vs_len, vs_seek, vs_read, vs_write, vs_tell};
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &vs);
    if (!f) return false;
    // Only 1 to 8 channels and 1000 to 192000 samples per second are decoded; anything else fails,
    // but the file is still closed below.
    bool ok = info.channels >= 1 && info.channels <= 8 && info.samplerate >= 1000 && info.samplerate <= 192000;
    // The cap is 10 × 60 × 192000 = 115,200,000 mono samples; it is checked after each block of
    // 4096 frames, so decoding stops within one block past it.
    const size_t max_samples = size_t(10) * 60 * 192000;  // ten minutes
    if (ok) {
        std::vector<int16_t> buf(size_t(4096) * size_t(info.channels));
        sf_count_t frames;
        while ((frames = sf_readf_short(f, buf.data(), 4096)) > 0) {
            for (sf_count_t i = 0; i < frames; ++i) {
                int sum = 0;
                // Channels are averaged into one, for example stereo 1000 and -200 gives 400; the
                // integer division truncates toward zero.
                for (int c = 0; c < info.channels; ++c) sum += buf[size_t(i) * size_t(info.channels) + size_t(c)];
                mono.push_back(static_cast<int16_t>(sum / info.channels));
            }
            if (mono.size() > max_samples) {
                ok = false;
                break;
            }
        }
        rate = info.samplerate;
    }
    sf_close(f);
    // A sound that decodes to no samples counts as a failure.
    return ok && !mono.empty();
}

// To the recording rate: an average over the source samples each output
// sample spans (a low-pass for speech), then linear interpolation.
std::vector<int16_t> resample(const std::vector<int16_t>& in, int from, int to) {
    // Equal rates or an empty input give the input back unchanged.
    if (from == to || in.empty()) return in;
    const double step = double(from) / to;
    // The output length is in.size() × to / from, for example 44100 samples at 44100 to 11025 give
    // step 4 and 11025 samples.
    const size_t n = size_t(double(in.size()) / step);
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double centre = double(i) * step;
        // When downsampling, output i averages the source samples from centre to centre + step, so
        // with step 4 it is the mean of in[4i]..in[4i+3]. When upsampling it interpolates between
        // the two neighbours: from 8000 to 11025 the step is about 0.7256, and i = 3 gives centre
        // 2.177, so about 0.823 × in[2] + 0.177 × in[3].
        if (step > 1.0) {
            const size_t a = size_t(centre), b = std::min(in.size(), size_t(centre + step));
            long sum = 0;
            for (size_t k = a; k < b; ++k) sum += in[k];
            // If the span holds no samples (at the very end), the nearest source sample is used
            // instead of dividing by zero.
            out[i] = static_cast<int16_t>(b > a ? sum / long(b - a) : in[std::min(a, in.size() - 1)]);
        } else {
            // At the last source sample a and b coincide, so the final value repeats instead of
            // reading past the end.
            const size_t a = std::min(size_t(centre), in.size() - 1), b = std::min(a + 1, in.size() - 1);
            const double t = centre - double(a);
            out[i] = static_cast<int16_t>(std::lround(in[a] * (1 - t) + in[b] * t));
        }
    }
    return out;
}

// A recording in the device's high-quality form (A-law, 11025 samples/s).
bool recording_from_sound(const std::string& bytes, std::string& out) {
    // Decoding, resampling to 11025 and A-law encoding run in that order; the encoder's callback
    // appends each encoded block to data.
    std::vector<int16_t> mono;
    int rate = 0;
    if (!decode_sound(bytes, mono, rate)) return false;
    const std::vector<int16_t> s = resample(mono, rate, kRecordRate);
    std::string data;
    SoundEncoder enc;
    if (!enc.open(SoundEncoder::Codec::ALaw, kRecordRate,
                  [&](const uint8_t* b, size_t n) { data.append(reinterpret_cast<const char*>(b), n); }))
        return false;
    enc.write(s.data(), s.size());
    enc.finish();
    if (data.empty()) return false;
    // The header carries the encoded byte count, so it can be built only after the encoder has
    // finished, and it goes in front of the data.
    const std::vector<uint8_t> head = recording_header(true, static_cast<uint32_t>(data.size()));
    out.assign(reinterpret_cast<const char*>(head.data()), head.size());
    out += data;
    return true;
}

// A recording file as a 16-bit PCM wave.
bool wave_from_recording(const fs::path& file, std::string& out) {
    FileSource src;
    // The recording is read back through the device's own sound header parser and reader, whatever
    // its stored form.
    if (!src.open(file.c_str())) return false;
    const SoundFormat f = parse_sound_header(src);
    if (f.kind == SoundKind::None) return false;
    SoundReader r;
    if (!r.open(src, f)) return false;
    std::vector<int16_t> s;
    std::vector<int16_t> buf(std::max<size_t>(r.chunk_samples(), 4096));
    size_t n;
    // Each read asks for a whole number of frames, for example 4096 − 4096 % 3 = 4095 samples with
    // three channels.
    while ((n = r.read(buf.data(), buf.size() - buf.size() % size_t(std::max(1, r.channels())))) > 0) {
        s.insert(s.end(), buf.begin(), buf.begin() + long(n));
        // The cap is one hour at 48000 samples per second (172,800,000 samples); a longer
        // recording is not exported.
        if (s.size() > size_t(60) * 60 * 48000) return false;
    }
    if (s.empty()) return false;
    const int ch = std::max(1, r.channels()), rate = r.rate();
    const uint32_t bytes = uint32_t(s.size() * 2);
    out.clear();
    // WAV fields are little-endian; p32 and p16 append the low byte first.
    auto p32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF); };
    auto p16 = [&](uint32_t v) { for (int i = 0; i < 2; ++i) out += char((v >> (8 * i)) & 0xFF); };
    out += "RIFF";
    // The RIFF size is the file minus its first 8 bytes: a 44-byte header less 8 gives 36, plus
    // the data.
    p32(36 + bytes);
    out += "WAVEfmt ";
    p32(16);
    p16(1);
    p16(uint32_t(ch));
    p32(uint32_t(rate));
    // Byte rate and block alignment for 16-bit samples, for example 11025 × 1 × 2 = 22050 bytes
    // per second in mono.
    p32(uint32_t(rate * ch * 2));
    p16(uint32_t(ch * 2));
    p16(16);
    out += "data";
    p32(bytes);
    for (int16_t v : s) p16(uint16_t(v));
    return true;
}

// ---- boards as read ------------------------------------------------------------------

struct Media {
    // One entry of a board's images or sounds; ext_icon names a symbol of the device's own
    // library, so that import can take the symbol back instead of a copy.
    std::string id, data, path, url, content_type, ext_icon;
};

struct Button {
    // A button as read; ext_key and ext_colour stay -1 when the board does not carry them, and
    // has_ext_message tells an empty exact message from a missing one.
    std::string id, label, vocalization, image_id, sound_id, background;
    std::vector<std::string> actions;
    bool has_link = false;
    std::string link_id, link_path, link_name;
    bool hidden = false;
    QJsonArray ext_message;
    bool has_ext_message = false;
    int ext_key = -1, ext_colour = -1;
};

struct Board {
    // ext_layout 0 and ext_page -1 mean the board carries no layout or page number of its own.
    std::string id, name, file;
    int rows = 0, columns = 0;
    std::vector<std::vector<std::string>> order;
    std::vector<Button> buttons;
    std::map<std::string, Media> images, sounds;
    int ext_layout = 0;
    int ext_page = -1;
};

Media read_media(const QJsonObject& o) {
    // Fields the JSON lacks stay empty strings; media_bytes later decides which of data, path and
    // url to use.
    Media m;
    m.id = id_of(o.value("id"));
    m.data = us(o.value("data").toString());
    m.path = us(o.value("path").toString());
    m.url = us(o.value("url").toString());
    m.content_type = us(o.value("content_type").toString());
    m.ext_icon = us(o.value(qext("icon")).toString());
    return m;
}

bool read_board(const Device& dev, const std::string& bytes, const std::string& file, Board& b, std::string& error) {
    // Fails with a translated error naming the file only for broken JSON, a missing id, a missing
    // buttons array, too many buttons, a missing or repeated button id, or a grid beyond 100; a
    // missing grid leaves rows and columns 0, which import handles by laying the buttons out
    // itself.
    QJsonParseError pe;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())), &pe);
    if (pe.error != QJsonParseError::NoError) {
        error = say(dev, _BRDJSON2545, {file, us(pe.errorString()), std::to_string(pe.offset)});
        return false;
    }
    if (!doc.isObject()) {
        error = say(dev, _BRDNOBRD2546, {file});
        return false;
    }
    const QJsonObject o = doc.object();
    b.file = file;
    b.id = id_of(o.value("id"));
    if (b.id.empty()) {
        error = say(dev, _BRDNOID2547, {file});
        return false;
    }
    b.name = us(o.value("name").toString());
    if (!o.value("buttons").isArray()) {
        error = say(dev, _BRDNOBTN2548, {file});
        return false;
    }
    const QJsonArray buttons = o.value("buttons").toArray();
    if (buttons.size() > OBF_MAX_BUTTONS) {
        error = say(dev, _BRDMBTN2549, {file, std::to_string(OBF_MAX_BUTTONS)});
        return false;
    }
    std::set<std::string> ids;
    for (const QJsonValue& v : buttons) {
        const QJsonObject bo = v.toObject();
        Button bt;
        bt.id = id_of(bo.value("id"));
        // Ids have to be unique because grid cells and key placement look buttons up by id.
        if (bt.id.empty() || !ids.insert(bt.id).second) {
            error = say(dev, _BRDBTNID2550, {file});
            return false;
        }
        bt.label = us(bo.value("label").toString());
        bt.vocalization = us(bo.value("vocalization").toString());
        bt.image_id = id_of(bo.value("image_id"));
        bt.sound_id = id_of(bo.value("sound_id"));
        bt.background = us(bo.value("background_color").toString());
        bt.hidden = bo.value("hidden").toBool(false);
        // "actions" when there are several; "action" is the one-action fallback of the same.
        for (const QJsonValue& a : bo.value("actions").toArray())
            if (a.isString()) bt.actions.push_back(us(a.toString()));
        // The single "action" is read only when "actions" gave nothing.
        if (bt.actions.empty() && bo.value("action").isString()) bt.actions.push_back(us(bo.value("action").toString()));
        if (bo.value("load_board").isObject()) {
            const QJsonObject lb = bo.value("load_board").toObject();
            bt.has_link = true;
            bt.link_id = id_of(lb.value("id"));
            bt.link_path = us(lb.value("path").toString());
            bt.link_name = us(lb.value("name").toString());
        }
        if (bo.value(qext("message")).isArray()) {
            bt.ext_message = bo.value(qext("message")).toArray();
            bt.has_ext_message = true;
        }
        // toInt(-1) also turns a value that is not a whole number into -1, which placement and
        // colour choice treat as absent.
        bt.ext_key = bo.value(qext("key")).toInt(-1);
        bt.ext_colour = bo.value(qext("colour")).toInt(-1);
        b.buttons.push_back(std::move(bt));
    }
    const QJsonObject grid = o.value("grid").toObject();
    b.rows = grid.value("rows").toInt(0);
    b.columns = grid.value("columns").toInt(0);
    // Rows or columns outside 0..100 reject the board; 0 means no grid.
    if (b.rows < 0 || b.columns < 0 || b.rows > 100 || b.columns > 100) {
        error = say(dev, _BRDGRID2551, {file});
        return false;
    }
    for (const QJsonValue& row : grid.value("order").toArray()) {
        std::vector<std::string> r;
        for (const QJsonValue& cell : row.toArray()) r.push_back(id_of(cell));
        // The order is cut to 100 rows of 100 cells, so a large order cannot grow the placement
        // loops beyond those bounds; a null cell becomes an empty id.
        if (r.size() > 100) r.resize(100);
        b.order.push_back(std::move(r));
        if (b.order.size() >= 100) break;
    }
    for (const QJsonValue& v : o.value("images").toArray()) {
        Media m = read_media(v.toObject());
        // A repeated media id keeps the first entry, since emplace does not replace.
        if (!m.id.empty()) b.images.emplace(m.id, m);
    }
    for (const QJsonValue& v : o.value("sounds").toArray()) {
        Media m = read_media(v.toObject());
        if (!m.id.empty()) b.sounds.emplace(m.id, m);
    }
    b.ext_layout = o.value(qext("layout")).toInt(0);
    b.ext_page = o.value(qext("page")).toInt(-1);
    return true;
}

// ---- message elements ----------------------------------------------------------------

struct Elem {
    // One Elem is either a run of text, or one function code together with the name in its
    // argument.
    bool text = true;
    std::string bytes;  // text (Windows-1252), or the whole function code
    int function = 0;
    std::string argument;  // a page-name argument (Windows-1252)
};

// Characters, and bytes that read_element finds to be no function, join the current text run; each
// function becomes its own Elem holding its whole code. A step of at least one byte means a
// zero-length element still moves on, and the bytes taken are clamped to what is left of the
// message.
std::vector<Elem> split_message(const unsigned char* m, int len) {
    std::vector<Elem> out;
    int i = 0;
    while (i < len) {
        const Element e = read_element(m + i, size_t(len - i));
        const int n = std::max(1, e.length);
        if (e.ch >= 0 || e.function == 0) {
            if (out.empty() || !out.back().text) out.push_back(Elem{});
            out.back().bytes.append(reinterpret_cast<const char*>(m + i), size_t(std::min(n, len - i)));
        } else {
            Elem f;
            f.text = false;
            f.function = e.function;
            f.bytes.assign(reinterpret_cast<const char*>(m + i), size_t(std::min(n, len - i)));
            if (e.has_text) f.argument = e.text;
            out.push_back(std::move(f));
        }
        i += n;
    }
    return out;
}

std::string function_code(int f, const std::string& arg) {
    // FN2, the function byte and, when there is an argument, "(arg)"; for example a page link to
    // "Food" is FN2, FN_SET_PAGE, "(Food)".
    std::string s;
    s += char(FN2);
    s += char(f);
    if (!arg.empty()) s += "(" + arg + ")";
    return s;
}

// ---- page names ------------------------------------------------------------------

std::string cut_name(std::string s, size_t max) {
    // Cuts to max bytes and then drops trailing spaces, so "Hello world" with max 6 gives "Hello".
    if (s.size() > max) s.resize(max);
    while (!s.empty() && (s.back() == ' ')) s.pop_back();
    return s;
}

// Compares byte by byte through icon_name_upper, the same case folding that page and icon names
// use.
bool iequal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (icon_name_upper(static_cast<unsigned char>(a[i])) != icon_name_upper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const char* language_locale(int language) {
    // The language number indexes this list; any number outside 0..8 gives "en".
    static const char* const k[] = {"en", "de", "fr", "da", "sv", "es", "nl", "en-GB", "it"};
    return language >= 0 && language < 9 ? k[language] : "en";
}

std::string safe_file_part(const std::string& cp) {
    // Letters, digits, '-' and '_' stay as they are; every other byte becomes '_' and two
    // hexadecimal digits, so "A B" becomes "A_20B".
    std::string s;
    for (unsigned char c : cp) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            s += char(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            s += '_';
            s += hex[c >> 4];
            s += hex[c & 15];
        }
    }
    return s;
}

}  // namespace

// ---- public helpers ------------------------------------------------------------------

std::vector<std::string> BoardResult::summary(const Device& dev, bool import) const {
    // Gives the success or failure line, then one line for each note, then the error when it
    // failed; the library part is left out when no library pictures were used.
    std::vector<std::string> out;
    const std::string library = library_pictures ? say(dev, _BRDLIB2506, {std::to_string(library_pictures)}) : "";
    if (ok)
        out.push_back(say(dev, import ? _BRDIMPD2504 : _BRDEXPD2505,
                          {std::to_string(boards), std::to_string(buttons), std::to_string(pictures), library,
                           std::to_string(sounds)}));
    else out.push_back(say(dev, import ? _BRDNIMP2507 : _BRDNEXP2508));
    for (const std::string& n : notes) out.push_back(say(dev, _BRDSKIP2509, {n}));
    if (!ok) out.push_back(say(dev, _BRDERR2510, {error}));
    return out;
}

int board_layout_for_grid(int rows, int columns, int* row_offset) {
    // Picks the smallest layout that holds the grid: 2×2 gives type 4, 2×4 gives type 2, 3×5 gives
    // type 3, and anything larger is type 1. On type 1 a grid of at most 4 rows gets row offset 1
    // and starts one row down; 5 rows keep offset 0.
    int off = 0;
    int type = 1;
    if (rows <= 2 && columns <= 2) type = 4;
    else if (rows <= 2 && columns <= 4) type = 2;
    else if (rows <= 3 && columns <= 5) type = 3;
    else if (rows <= 4) off = 1;
    if (row_offset) *row_offset = off;
    return type;
}

int key_colour_for_css(const std::string& css) {
    // Spaces are dropped and letters lowered, so "RGB( 255, 0, 0 )" reads like "rgb(255,0,0)".
    std::string s;
    for (char c : css)
        if (c != ' ') s += char(std::tolower(static_cast<unsigned char>(c)));
    int r = -1, g = -1, b = -1;
    // rgb() and rgba() take their first three numbers, each clamped to 0..255; any alpha is
    // ignored.
    if (s.rfind("rgb(", 0) == 0 || s.rfind("rgba(", 0) == 0) {
        const size_t open = s.find('(');
        double v[3];
        int n = 0;
        size_t p = open + 1;
        while (n < 3 && p < s.size()) {
            char* end = nullptr;
            v[n] = std::strtod(s.c_str() + p, &end);
            // A number that cannot be read makes the colour unknown; the +1 after each number
            // steps over its comma.
            if (end == s.c_str() + p) return -1;
            ++n;
            p = size_t(end - s.c_str()) + 1;
        }
        if (n < 3) return -1;
        r = int(std::clamp(v[0], 0.0, 255.0));
        g = int(std::clamp(v[1], 0.0, 255.0));
        b = int(std::clamp(v[2], 0.0, 255.0));
    } else if (s.size() == 7 && s[0] == '#') {
        const unsigned long x = std::strtoul(s.c_str() + 1, nullptr, 16);
        r = int((x >> 16) & 255), g = int((x >> 8) & 255), b = int(x & 255);
    } else if (s.size() == 4 && s[0] == '#') {
        const unsigned long x = std::strtoul(s.c_str() + 1, nullptr, 16);
        // In the short form each digit is repeated, which is ×17, so "#f80" gives 255, 136, 0.
        r = int(((x >> 8) & 15) * 17), g = int(((x >> 4) & 15) * 17), b = int((x & 15) * 17);
    } else {
        return -1;
    }
    // The nearest key colour is found by squared distance weighted 3:4:2 for red, green and blue;
    // on a tie the lower colour number wins, because only a strictly smaller distance replaces it.
    int best = 0;
    long best_d = -1;
    for (int k = 0; k < KEY_COLOURS; ++k) {
        const QRgb c = palette_rgb(key_fill_colour(k));
        const long dr = qRed(c) - r, dg = qGreen(c) - g, db = qBlue(c) - b;
        const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (best_d < 0 || d < best_d) best_d = d, best = k;
    }
    return best;
}

std::string css_for_key_colour(int colour) {
    // The inverse of key_colour_for_css: its output reads back as the same colour, unless a
    // lower-numbered colour has the same fill.
    const QRgb c = palette_rgb(key_fill_colour(colour));
    return "rgb(" + std::to_string(qRed(c)) + ", " + std::to_string(qGreen(c)) + ", " + std::to_string(qBlue(c)) +
           ")";
}

namespace {

std::string check_media_list(const QJsonValue& v, const char* what) {
    // Returns the first problem in plain English, or an empty string when every item has a unique
    // id, some data, path or url, and a content_type.
    if (!v.isArray()) return std::string("the board has no ") + what + " list";
    std::set<std::string> ids;
    for (const QJsonValue& m : v.toArray()) {
        const QJsonObject o = m.toObject();
        const std::string id = id_of(o.value("id"));
        if (id.empty() || !ids.insert(id).second) return std::string("an item of ") + what + " lacks a unique id";
        if (!o.value("data").isString() && !o.value("path").isString() && !o.value("url").isString())
            return std::string("item ") + id + " of " + what + " has no data, path or url";
        if (!o.value("content_type").isString()) return std::string("item ") + id + " of " + what + " has no content_type";
    }
    return {};
}

}  // namespace

// A stricter check than read_board: it also requires the format, locale, name, a grid of at least
// one row and one column whose order matches the grid exactly, cells that name buttons, and both
// media lists. It returns the first problem, or an empty string.
std::string check_board_json(const std::string& json) {
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) return "not a JSON object";
    const QJsonObject o = doc.object();
    if (o.value("format").toString() != kFormat) return "format is not open-board-0.1";
    if (id_of(o.value("id")).empty()) return "no id";
    if (!o.value("locale").isString()) return "no locale";
    if (!o.value("name").isString()) return "no name";
    if (!o.value("buttons").isArray()) return "no buttons";
    std::set<std::string> ids;
    for (const QJsonValue& v : o.value("buttons").toArray()) {
        const QJsonObject b = v.toObject();
        const std::string id = id_of(b.value("id"));
        if (id.empty() || !ids.insert(id).second) return "a button lacks a unique id";
        if (b.contains("load_board") && !b.value("load_board").isObject()) return "load_board is not an object";
    }
    const QJsonObject grid = o.value("grid").toObject();
    const int rows = grid.value("rows").toInt(-1), cols = grid.value("columns").toInt(-1);
    if (rows < 1 || cols < 1) return "grid rows or columns missing";
    const QJsonArray order = grid.value("order").toArray();
    // The order must have exactly the grid's rows, and each row exactly its columns; null cells
    // are allowed.
    if (order.size() != rows) return "grid order does not have the grid's rows";
    for (const QJsonValue& row : order) {
        if (!row.isArray() || row.toArray().size() != cols) return "a grid row does not have the grid's columns";
        for (const QJsonValue& cell : row.toArray())
            if (!cell.isNull() && !ids.count(id_of(cell))) return "a grid cell names no button";
    }
    if (std::string e = check_media_list(o.value("images"), "images"); !e.empty()) return e;
    if (std::string e = check_media_list(o.value("sounds"), "sounds"); !e.empty()) return e;
    return {};
}

// Checks the format, a root that passes package_path_safe, a paths.boards object, and that each
// listed board, image and sound path is a string passing package_path_safe; missing image or sound
// lists count as empty.
std::string check_manifest_json(const std::string& json) {
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) return "not a JSON object";
    const QJsonObject o = doc.object();
    if (o.value("format").toString() != kFormat) return "format is not open-board-0.1";
    if (!o.value("root").isString() || !package_path_safe(us(o.value("root").toString()))) return "no root";
    const QJsonObject paths = o.value("paths").toObject();
    if (!paths.value("boards").isObject()) return "no paths.boards";
    for (const char* k : {"boards", "images", "sounds"})
        for (const QJsonValue& v : paths.value(k).toObject())
            if (!v.isString() || !package_path_safe(us(v.toString()))) return std::string("a bad path in ") + k;
    return {};
}

// ---- import ------------------------------------------------------------------------------

BoardExchange::BoardExchange(Device& dev) : dev_(dev) {}

namespace {

// A key ready to be written: code is its key code (row × 16 + column), and message is already in
// device bytes, page links included.
struct PlannedKey {
    int code = 0;
    std::string message, label, icon;
    int colour = 0;
    bool hidden = false;
    std::string recording;  // the recording bytes, when it has one
};

struct PlannedPage {
    // number stays -1 until the numbering step gives the page its number.
    std::string name;
    int type = 1;
    int number = -1;
    std::vector<PlannedKey> keys;
};

struct PlannedIcon {
    // A library symbol is planned with an empty image, since no file is written for it.
    std::string name;
    QImage image;
};

}  // namespace

// Reads and plans everything first, so a bad file leaves the device as it was; only the apply step
// changes the database and files, and it rolls back on any failure.
BoardResult BoardExchange::import_file(const std::string& path) {
    BoardResult res;
    // Every count is zeroed, so a failed import reports no partial numbers.
    auto failed = [&](const std::string& why) {
        res.ok = false;
        res.error = why;
        res.boards = res.buttons = res.pictures = res.library_pictures = res.sounds = 0;
        return res;
    };
    const std::string shown = fs::path(path).filename().string();
    std::string bytes;
    std::error_code ec;
    // The size is checked before reading, and the read is capped at the same limit.
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > OBF_MAX_FILE || !read_file(path, bytes, OBF_MAX_FILE))
        return failed(say(dev_, _BRDNOPEN2535, {shown}));

    // ---- read the boards
    std::vector<Board> boards;
    std::map<std::string, std::string> files;  // package files
    std::map<std::string, std::string> image_paths, sound_paths;  // manifest ids -> paths
    std::string root_id;
    // A file that starts with the zip local-header signature is read as a package; anything else
    // is a single board.
    const bool package = bytes.size() >= 4 && bytes.compare(0, 4, "PK\x03\x04") == 0;
    if (package) {
        std::string error;
        if (!zip_read_all(bytes, files, error, ZipLimits{}, language_of(dev_))) return failed(shown + ": " + error);
        // Every entry is now in files, so the raw zip bytes are released.
        bytes.clear();
        auto mf = files.find("manifest.json");
        if (mf == files.end()) return failed(say(dev_, _BRDNOMAN2536, {shown}));
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(mf->second), &pe);
        if (pe.error != QJsonParseError::NoError || !doc.isObject())
            return failed(say(dev_, _BRDMANJS2537, {us(pe.errorString())}));
        const QJsonObject m = doc.object();
        const QJsonObject paths = m.value("paths").toObject();
        const std::string root = us(m.value("root").toString());
        // The root may be empty; otherwise it has to pass package_path_safe like every listed
        // path.
        if (!root.empty() && !package_path_safe(root)) return failed(say(dev_, _BRDMANRT2538, {root}));
        std::vector<std::pair<std::string, std::string>> board_files;  // id, path
        const QJsonObject board_list = paths.value("boards").toObject();
        for (auto it = board_list.begin(); it != board_list.end(); ++it) {
            const std::string p = us(it.value().toString());
            if (!package_path_safe(p)) return failed(say(dev_, _BRDMANPT2539, {p}));
            board_files.emplace_back(us(it.key()), p);
        }
        for (const char* kind : {"images", "sounds"}) {
            const QJsonObject list = paths.value(kind).toObject();
            for (auto it = list.begin(); it != list.end(); ++it) {
                const std::string p = us(it.value().toString());
                if (!package_path_safe(p)) return failed(say(dev_, _BRDMANPT2539, {p}));
                (std::strcmp(kind, "images") == 0 ? image_paths : sound_paths)[us(it.key())] = p;
            }
        }
        // A root missing from paths.boards is added with an empty id, so it is still read.
        if (!root.empty() && std::none_of(board_files.begin(), board_files.end(),
                                          [&](const auto& b) { return b.second == root; }))
            board_files.emplace_back("", root);
        if (board_files.empty()) return failed(say(dev_, _BRDMANNB2540));
        if (int(board_files.size()) > OBF_MAX_BOARDS) return failed(say(dev_, _BRDMANY2541));
        // Every listed board has to be present and readable; the first one that is not fails the
        // whole import.
        for (const auto& [id, p] : board_files) {
            auto f = files.find(p);
            if (f == files.end()) return failed(say(dev_, _BRDMANLK2542, {p}));
            Board b;
            std::string error;
            if (!read_board(dev_, f->second, p, b, error)) return failed(error);
            if (p == root) root_id = b.id;
            boards.push_back(std::move(b));
        }
    } else {
        Board b;
        std::string error;
        if (!read_board(dev_, bytes, shown, b, error)) return failed(error);
        root_id = b.id;
        boards.push_back(std::move(b));
    }
    {
        std::set<std::string> ids;
        // Board ids have to be unique, because links and the home board are resolved by id.
        for (const Board& b : boards)
            if (!ids.insert(b.id).second) return failed(say(dev_, _BRDTWOID2543, {b.id}));
    }
    // A package without a usable root, or a root whose board is not found, makes the first board
    // the home.
    if (root_id.empty()) root_id = boards.front().id;

    // ---- the area: page mode, or empty
    Pages& pages = *dev_.pages;
    // Whether the area had no pages decides later whether the home page moves to the imported
    // root.
    const bool area_empty = pages.PageList(false).empty();
    // The toolbox shows as a page even in an icon-sequence area: an area whose
    // home is its icon keyboard counts as in icon-sequence mode.
    const bool icon_mode = dev_.status.SpCom == COMM_MODE ||
                           (int(dev_.status.HomePage) == 0 && pages.has_icon_keyboard());
    // An icon-sequence area that already holds icon sequences refuses the import.
    if (icon_mode && !dev_.db->AreaBytes(DB_AREA_SEMACODE).empty())
        return failed(say(dev_, _BRDICONM2544));

    // ---- page names
    std::map<std::string, int> board_index;
    // Links resolve by board id first and by board file path second, which is why both maps exist.
    for (size_t i = 0; i < boards.size(); ++i) board_index[boards[i].id] = int(i);
    std::map<std::string, int> board_by_path;
    for (size_t i = 0; i < boards.size(); ++i) board_by_path[boards[i].file] = int(i);
    std::vector<PlannedPage> plan(boards.size());
    std::vector<std::string> taken_names;
    // A name is taken when an existing page has it, or when a board planned earlier got it; the
    // second test ignores case.
    auto name_taken = [&](const std::string& n) {
        if (pages.page_find(n.c_str()) >= 0) return true;
        return std::any_of(taken_names.begin(), taken_names.end(), [&](const std::string& t) { return iequal(t, n); });
    };
    for (size_t i = 0; i < boards.size(); ++i) {
        // Names travel as "(name)" arguments in messages, so they are converted to Windows-1252
        // and cut to PAGE_NAME_LEN before the bytes that would break that form are replaced.
        std::string base = cut_name(utf8_to_cp1252(boards[i].name), PAGE_NAME_LEN);
        // Names become "(name)" arguments: no parentheses inside.
        for (char& c : base)
            if (c == '(' || c == ')' || static_cast<unsigned char>(c) < 0x20 || is_function_byte(static_cast<unsigned char>(c)))
                c = ' ';
        base = cut_name(base, PAGE_NAME_LEN);
        while (!base.empty() && base.front() == ' ') base.erase(0, 1);
        // A name left empty after cleaning becomes "Board".
        if (base.empty()) base = "Board";
        std::string name = base;
        // A taken name gets a number: "Food" becomes "Food 2", then "Food 3", with the base cut so
        // that the base and the suffix together still fit PAGE_NAME_LEN.
        for (int n = 2; name_taken(name); ++n) {
            const std::string suffix = " " + std::to_string(n);
            name = cut_name(base, size_t(PAGE_NAME_LEN) - suffix.size()) + suffix;
        }
        taken_names.push_back(name);
        plan[i].name = name;
    }

    // ---- media
    std::map<std::string, PlannedIcon> icon_of_image;  // board index + image id -> icon
    std::vector<PlannedIcon> new_icons;
    std::set<std::string> planned_icon_names;
    // Counted apart from new pictures, since a library symbol writes no file.
    std::set<std::string> library_icons;  // pictures that are symbols of our library
    PictureImport& pic = *dev_.pictures;
    // Takes the media bytes from a data URI, a path (its own, or the manifest's for its id, and
    // only inside a package) or, failing those, adds a note: URLs are never fetched. display names
    // the source, for picture naming.
    auto media_bytes = [&](const Media& m, const std::map<std::string, std::string>& manifest_paths,
                           const char* kind, std::string& out, std::string& display) -> bool {
        display = !m.path.empty() ? m.path : m.id;
        const std::string what = say(dev_, std::strcmp(kind, "image") == 0 ? _BRDIMG2511 : _BRDSND2512, {m.id});
        if (!m.data.empty()) {
            if (decode_data_uri(m.data, out)) return true;
            res.notes.push_back(say(dev_, _BRDUNDEC2513, {what}));
            return false;
        }
        std::string p = m.path;
        if (p.empty()) {
            auto mp = manifest_paths.find(m.id);
            if (mp != manifest_paths.end()) p = mp->second;
        }
        if (!p.empty()) {
            display = p;
            // A path in a single board cannot be followed, since there is no package to read it
            // from.
            if (!package) {
                res.notes.push_back(say(dev_, _BRDNOPKG2514, {what, p}));
                return false;
            }
            if (!package_path_safe(p)) {
                res.notes.push_back(say(dev_, _BRDLEAVE2515, {what, p}));
                return false;
            }
            auto f = files.find(p);
            if (f == files.end()) {
                res.notes.push_back(say(dev_, _BRDLACK2516, {what, p}));
                return false;
            }
            out = f->second;
            return true;
        }
        if (!m.url.empty()) {
            res.notes.push_back(say(dev_, _BRDNET2517, {what, m.url}));
            return false;
        }
        res.notes.push_back(say(dev_, _BRDNODAT2518, {what}));
        return false;
    };
    // Turns a button's image into an icon name: a cached result, a library symbol named by
    // ext_icon, or a newly converted picture with a fresh name. Empty when there is no picture.
    auto icon_for = [&](size_t bi, const Button& bt) -> std::string {
        if (bt.image_id.empty()) return {};
        const std::string key = std::to_string(bi) + "\n" + bt.image_id;
        if (auto it = icon_of_image.find(key); it != icon_of_image.end()) return it->second.name;
        auto im = boards[bi].images.find(bt.image_id);
        if (im == boards[bi].images.end()) {
            res.notes.push_back(say(dev_, _BRDIMGNL2519, {bt.id, boards[bi].name, bt.image_id}));
            icon_of_image[key] = {};
            return {};
        }
        // A symbol of our own library comes back by its name.
        const std::string own = utf8_to_cp1252(im->second.ext_icon);
        // The library symbol is reused only when its name fits ICON_NAME_MAX and the library finds
        // it.
        if (!own.empty() && own.size() <= ICON_NAME_MAX && dev_.icons->find_picture(own)) {
            icon_of_image[key] = PlannedIcon{own, {}};
            library_icons.insert(own);
            return own;
        }
        std::string data, display;
        if (!media_bytes(im->second, image_paths, "image", data, display)) {
            icon_of_image[key] = {};
            return {};
        }
        pic.reset();
        // Conversion runs quietly, so any complaint comes back through last_message as a note
        // instead of being shown.
        pic.set_quiet(true);
        const int ok = pic.convert_picture_bytes(data, utf8_to_cp1252(display), true, ICON_SIZE_LARGE);
        pic.set_quiet(false);
        const std::string msg = pic.last_message();
        if (!ok) {
            res.notes.push_back(say(dev_, _BRDIMGMS2520, {im->second.id, cp1252_to_utf8(msg)}));
            icon_of_image[key] = {};
            return {};
        }
        // The name comes from the image path, else the button label, else the image id; the check
        // rejects names planned earlier in this import, and "IMG" is tried when the first choice
        // gives no name.
        std::string source = !im->second.path.empty() ? im->second.path : !bt.label.empty() ? bt.label : im->second.id;
        std::string name = pic.make_icon_name(utf8_to_cp1252(fs::path(source).filename().string()),
                                              [&](const std::string& n) { return planned_icon_names.count(n) > 0; });
        if (name.empty())
            name = pic.make_icon_name("IMG", [&](const std::string& n) { return planned_icon_names.count(n) > 0; });
        if (name.empty()) {
            res.notes.push_back(say(dev_, _BRDNONAM2521, {im->second.id}));
            icon_of_image[key] = {};
            return {};
        }
        planned_icon_names.insert(name);
        PlannedIcon pi{name, pic.imported_icon()};
        icon_of_image[key] = pi;
        new_icons.push_back(pi);
        return name;
    };

    // ---- buttons to keys
    auto link_target = [&](const Button& bt) -> int {
        // The target board index, found by id first and then by path; -1 when neither names a
        // board of this import.
        if (!bt.link_id.empty()) {
            auto it = board_index.find(bt.link_id);
            if (it != board_index.end()) return it->second;
        }
        if (!bt.link_path.empty()) {
            auto it = board_by_path.find(bt.link_path);
            if (it != board_by_path.end()) return it->second;
        }
        return -1;
    };
    for (size_t bi = 0; bi < boards.size(); ++bi) {
        const Board& b = boards[bi];
        PlannedPage& pp = plan[bi];
        std::map<std::string, const Button*> by_id;
        for (const Button& bt : b.buttons) by_id[bt.id] = &bt;
        // Where each button goes.
        std::map<std::string, int> code_of;
        // A board carrying a layout 1..4 of its own places its buttons by their ext_key codes;
        // other boards are placed by their grid.
        const bool own = b.ext_layout >= 1 && b.ext_layout <= 4;
        int off = 0;
        int rows = b.rows, cols = b.columns;
        // Without a usable grid, the buttons are counted and laid out as up to 4 in 2×2, up to 8
        // in 2×4, up to 15 in 3×5, otherwise 5×8.
        if (rows <= 0 || cols <= 0 || b.order.empty()) {
            // No grid: the buttons in reading order on the smallest layout that holds them.
            const int n = int(b.buttons.size());
            rows = n <= 4 ? 2 : n <= 8 ? 2 : n <= 15 ? 3 : 5;
            cols = n <= 4 ? 2 : n <= 8 ? 4 : n <= 15 ? 5 : 8;
        }
        pp.type = own ? b.ext_layout : board_layout_for_grid(rows, cols, &off);
        const PageLayout lay = page_layout(pp.type);
        std::set<int> used_codes;
        // A code is row × 16 + column, so 35 is row 2, column 3; codes 44..47 (the top-row keys)
        // are valid on every layout but type 1.
        auto code_ok = [&](int code) {
            if (code < 0) return false;
            const int r = code >> 4, c = code & 15;
            if (pp.type != 1 && code >= 44 && code <= 47) return true;
            if (r >= lay.rows || c >= lay.columns) return false;
            // Codes outside the layout's rows and columns, and on type 1 row 0 columns 2..5, take
            // no button.
            if (pp.type == 1 && r == 0 && c >= 2 && c <= 5) return false;  // beside the message window
            return true;
        };
        for (const Button& bt : b.buttons)
            if (own && code_ok(bt.ext_key) && used_codes.insert(bt.ext_key).second) code_of[bt.id] = bt.ext_key;
        if (!own) {
            if (b.rows > 0 && b.columns > 0 && !b.order.empty()) {
                for (size_t r = 0; r < b.order.size(); ++r)
                    for (size_t c = 0; c < b.order[r].size(); ++c) {
                        const std::string& id = b.order[r][c];
                        if (id.empty() || !by_id.count(id) || code_of.count(id)) continue;
                        // Cell (r, c) goes to code (r + off) × 16 + c; a cell outside the board's
                        // own grid, at row 5 or column 8 and beyond, or on a rejected or used code
                        // marks its button as unplaced. The first cell a button appears in
                        // decides, because later cells skip ids already in code_of.
                        const int code = int(r + size_t(off)) * 16 + int(c);
                        if (int(r) < b.rows && int(c) < b.columns && int(r) + off < 5 && c < 8 && code_ok(code) &&
                            used_codes.insert(code).second)
                            code_of[id] = code;
                        else
                            code_of[id] = -1;
                    }
            } else {
                int k = 0;
                for (const Button& bt : b.buttons) {
                    int code;
                    // k walks positions in reading order across cols columns, skipping codes that
                    // code_ok rejects, and gives up after 40 positions; for example on 3×5 (type
                    // 3) k = 5 lands on code 16, row 1, column 0.
                    do code = (k / cols) * 16 + (k % cols), ++k;
                    while (k < 40 && !code_ok(code));
                    if (code_ok(code) && used_codes.insert(code).second) code_of[bt.id] = code;
                }
            }
        }
        for (const Button& bt : b.buttons) {
            auto it = code_of.find(bt.id);
            // Unplaced buttons are left out with a note that gives the layout's size.
            if (it == code_of.end() || it->second < 0) {
                res.notes.push_back(say(dev_, _BRDNOPLC2522, {bt.label.empty() ? bt.id : bt.label, b.name,
                                                              std::to_string(lay.rows), std::to_string(lay.columns)}));
                continue;
            }
            PlannedKey k;
            k.code = it->second;
            k.label = cut_name(utf8_to_cp1252(bt.label), PAGE_NAME_LEN);
            k.hidden = bt.hidden;
            // The exact colour from ext_colour when it is in range, else the key colour nearest to
            // the CSS background; a background that cannot be read gives colour 0.
            k.colour = bt.ext_colour >= 0 && bt.ext_colour < KEY_COLOURS ? bt.ext_colour
                                                                           : std::max(0, key_colour_for_css(bt.background));
            // The message.
            std::string msg;
            // Links name the target page by its planned name, so they follow any renaming done
            // above.
            auto link_code = [&](int f, int target) {
                return function_code(f, plan[size_t(target)].name);
            };
            // The exact message: text is taken as it is, a function with a board becomes a page
            // link, one or two parameters become an FN3 or FN4 code, and otherwise an FN2 code
            // with its argument.
            if (bt.has_ext_message) {
                bool linked_in_message = false;
                for (const QJsonValue& v : bt.ext_message) {
                    const QJsonObject e = v.toObject();
                    if (e.contains("text")) {
                        msg += utf8_to_cp1252(us(e.value("text").toString()));
                        continue;
                    }
                    const int f = e.value("function").toInt(0);
                    // Function numbers outside 1..255 cannot be stored in one byte and are
                    // skipped.
                    if (f < 1 || f > 255) continue;
                    if (e.contains("board")) {
                        auto t = board_index.find(id_of(e.value("board")));
                        if (t == board_index.end()) {
                            res.notes.push_back(say(dev_, _BRDLINK2523, {bt.label, b.name}));
                            continue;
                        }
                        // A board opened by another function (an activity) becomes a page here.
                        msg += link_code(is_page_link(f) ? f : FN_SET_PAGE, t->second);
                        linked_in_message = true;
                        continue;
                    }
                    const QJsonArray p = e.value("parameters").toArray();
                    if (p.size() >= 1 && p.size() <= 2) {
                        msg += char(p.size() == 1 ? FN3 : FN4);
                        msg += char(f);
                        for (const QJsonValue& x : p) msg += char(x.toInt(0) & 0xFF);
                    } else {
                        std::string arg = utf8_to_cp1252(us(e.value("argument").toString()));
                        // An argument longer than 36 bytes, or one containing ')', would break the
                        // "(arg)" form, so the function is written without it.
                        if (arg.size() > 36 || arg.find(')') != std::string::npos) arg.clear();
                        msg += function_code(f, arg);
                    }
                }
                // A board the key opens outside its message (the activity an icon brings up).
                if (!linked_in_message && bt.has_link) {
                    const int t = link_target(bt);
                    if (t >= 0) msg += link_code(FN_SET_PAGE, t);
                    else res.notes.push_back(say(dev_, _BRDLINK2523, {bt.label, b.name}));
                }
            } else {
                bool spelled = false, acted = false;
                std::string acts;
                for (const std::string& a : bt.actions) {
                    if (a == ":clear") acts += function_code(FN_CLEAR, ""), acted = true;
                    else if (a == ":home") acts += function_code(FN_HOME, ""), acted = true;
                    else if (a == ":speak") acts += function_code(FN_SPEAK, ""), acted = true;
                    else if (a == ":backspace") acts += function_code(FN_BACKSPACE, ""), acted = true;
                    else if (a == ":space") acts += ' ', spelled = true;
                    else if (a.size() > 1 && a[0] == '+') acts += utf8_to_cp1252(a.substr(1)), spelled = true;
                    else res.notes.push_back(say(dev_, _BRDACT2524, {bt.label, b.name, a}));
                }
                // A button that acts (or opens a board) says its vocalization only;
                // a plain one says its label.
                const int t = bt.has_link ? link_target(bt) : -1;
                // A vocalization is always said; the label is said only by a plain button, one
                // with no actions, no spelling and no link. So a "Dog" button with no actions
                // gives "Dog ", while ":home" alone gives just the home code.
                const std::string said =
                    !bt.vocalization.empty() ? bt.vocalization : (acted || spelled || t >= 0) ? "" : bt.label;
                // Spelled buttons (":space", "+text") type exactly their text, with nothing said
                // in front; a said word ends with a space, so the words of several keys do not run
                // together.
                if (!spelled && !said.empty()) msg += utf8_to_cp1252(said) + " ";
                msg += acts;
                if (t >= 0) msg += link_code(FN_SET_PAGE, t);
                else if (bt.has_link)
                    res.notes.push_back(say(dev_, _BRDLINK2523, {bt.label, b.name}));
            }
            if (int(msg.size()) > kMaxMessage) {
                msg.resize(kMaxMessage);
                res.notes.push_back(say(dev_, _BRDCUT2525, {bt.label, b.name}));
            }
            k.message = msg;
            // Looked up after the message, so the icon cache and its notes follow the order of the
            // buttons.
            k.icon = icon_for(bi, bt);
            if (!bt.sound_id.empty()) {
                auto sm = b.sounds.find(bt.sound_id);
                std::string data, display;
                if (sm == b.sounds.end()) {
                    res.notes.push_back(say(dev_, _BRDSNDNL2526, {bt.label, b.name}));
                } else if (media_bytes(sm->second, sound_paths, "sound", data, display)) {
                    // A recording is counted only when the sound decodes and encodes.
                    if (recording_from_sound(data, k.recording)) ++res.sounds;
                    else res.notes.push_back(say(dev_, _BRDSNDUD2527, {sm->second.id}));
                }
            }
            // A button that would give a key with nothing in it, not even hidden, is dropped and
            // not counted.
            if (k.message.empty() && k.recording.empty() && !k.hidden && k.icon.empty() && k.label.empty()) continue;
            ++res.buttons;
            pp.keys.push_back(std::move(k));
        }
    }
    res.library_pictures = int(library_icons.size());
    res.pictures = int(new_icons.size()) + res.library_pictures;

    // ---- apply, all or nothing
    Database& db = *dev_.db;
    // Snapshots of everything the apply step changes (page and spell areas, dirty flags, status,
    // the imported-icon list), which rollback puts back.
    const std::vector<uint8_t> page_area(db.AreaBytes(DB_AREA_PAGE).begin(), db.AreaBytes(DB_AREA_PAGE).end());
    const std::vector<uint8_t> spell_area(db.AreaBytes(DB_AREA_SPELL).begin(), db.AreaBytes(DB_AREA_SPELL).end());
    const DbDirtyFlags dirty = db.dirty;
    const int sp_com = dev_.status.SpCom, home = dev_.status.HomePage, current = dev_.status.CrntPage;
    const fs::path list_path = dev_.paths.map(dev_.icons->imports_list_path());
    std::string list_before;
    const bool list_existed = !list_path.empty() && fs::exists(list_path, ec) && read_file(list_path, list_before, 1 << 20);
    std::vector<fs::path> written, made_dirs;
    auto make_dirs = [&](const fs::path& dir) {
        std::vector<fs::path> missing;
        // Collects the missing ancestors from dir upward, stopping at the first one that exists or
        // at the root, so only directories this import creates are recorded.
        for (fs::path p = dir; !p.empty() && !fs::exists(p, ec) && p != p.parent_path(); p = p.parent_path())
            missing.push_back(p);
        fs::create_directories(dir, ec);
        made_dirs.insert(made_dirs.end(), missing.begin(), missing.end());  // deepest first
    };
    // Puts the areas, flags, status and icon list back, removes every written file, then removes
    // the created directories with the longest paths first, so children go before their parents.
    auto rollback = [&](const std::string& why) {
        db.ReplaceAreaBytes(DB_AREA_PAGE, page_area);
        db.ReplaceAreaBytes(DB_AREA_SPELL, spell_area);
        db.dirty = dirty;
        dev_.status.SpCom.Set(sp_com);
        dev_.status.HomePage.Set(home);
        dev_.status.CrntPage.Set(current);
        std::error_code e2;
        for (const fs::path& p : written) fs::remove(p, e2);
        std::sort(made_dirs.begin(), made_dirs.end(),
                  [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
        for (const fs::path& p : made_dirs) fs::remove(p, e2);  // only when empty
        if (list_existed) write_file_atomic(list_path, list_before.data(), list_before.size());
        else if (!list_path.empty()) fs::remove(list_path, e2);
        dev_.icons->close_libraries();
        pages.PageLoadNames();
        return failed(why);
    };
    // Pages numbered in the order of the boards from the home board along
    // their links (a board of ours keeps its own number when it is free).
    std::vector<int> sequence;
    {
        // A breadth-first walk from the root along link targets numbers the boards in the order
        // they are reached: if the root links to board 2, and board 2 to board 1, the order is 0,
        // 2, 1. Boards that no link reaches follow in file order.
        std::vector<bool> seen(boards.size(), false);
        std::vector<int> queue{board_index[root_id]};
        seen[size_t(queue[0])] = true;
        for (size_t q = 0; q < queue.size(); ++q) {
            sequence.push_back(queue[q]);
            for (const Button& bt : boards[size_t(queue[q])].buttons) {
                const int t = link_target(bt);
                if (t >= 0 && !seen[size_t(t)]) seen[size_t(t)] = true, queue.push_back(t);
            }
        }
        for (size_t i = 0; i < boards.size(); ++i)
            if (!seen[i]) sequence.push_back(int(i));
    }
    std::set<int> numbers;
    for (int i : sequence) {
        // A board keeps its own page number when that number is in the user range, free, and not
        // already kept by an earlier board.
        const int own = boards[size_t(i)].ext_page;
        if (own >= FIRST_USER_PAGE && own <= LAST_NEW_PAGE && pages.PageIsFree(own) && numbers.insert(own).second)
            plan[size_t(i)].number = own;
    }
    for (int i : sequence) {
        PlannedPage& pp = plan[size_t(i)];
        // The remaining boards take free numbers in sequence order; a number is used only when no
        // other board holds it.
        while (pp.number < 0) {
            const int n = pages.PageNextFree(true);
            if (n < 0) return rollback(say(dev_, _MAXPG339));
            if (numbers.insert(n).second) pp.number = n;
        }
    }
    for (PlannedPage& pp : plan) {
        // All pages are created before any key is written, so page links in the messages name
        // existing pages.
        const int r = pages.PageCreate(pp.number, pp.type, pp.name.c_str(), nullptr);
        if (r != 1) return rollback(say(dev_, _MEMFULL92));
    }
    for (const PlannedIcon& ic : new_icons) {
        // Each new picture's target is recorded in written before it is saved, so a failure
        // part-way through still removes it.
        const std::string device_path = IconLibrary::imported_picture_path(ic.name);
        const fs::path target = dev_.paths.map(device_path);
        if (target.empty()) return rollback(say(dev_, _FWRITE1086, {cp1252_to_utf8(device_path)}));
        make_dirs(target.parent_path());
        // The directory of the imported-icon list is made too, since saving an imported icon also
        // writes that list.
        make_dirs(list_path.parent_path());
        written.push_back(target);
        QByteArray png;
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        // Through the picture import's own save: the file and the imported-icon list.
        pic.reset();
        // The image is saved as PNG and converted again through the picture import, whose save
        // writes both the picture file and its entry in the imported-icon list.
        if (!ic.image.save(&out, "PNG") || !pic.convert_picture_bytes(std::string(png.constData(), size_t(png.size())),
                                                                       ic.name, false, ICON_SIZE_LARGE) ||
            !pic.save_imported_icon(ic.name))
            return rollback(say(dev_, _FWRITE1086, {cp1252_to_utf8(device_path)}));
    }
    pic.reset();
    for (const PlannedPage& pp : plan) {
        for (const PlannedKey& k : pp.keys) {
            // Flag bit 1 marks a key that has a recording.
            const int flag = k.recording.empty() ? 0 : 1;
            if (!k.message.empty() || flag) {
                const int r = pages.PageSetKey(pp.number, k.code, reinterpret_cast<const unsigned char*>(k.message.data()),
                                               int(k.message.size()), k.icon.c_str(), k.label.c_str(), flag, k.colour);
                if (r != 1) return rollback(say(dev_, _MEMFULL92));
            } else if (!k.icon.empty() || !k.label.empty()) {
                // A picture or label without a message: kept as a key that says its label.
                const std::string said = k.label;
                const int r = pages.PageSetKey(pp.number, k.code, reinterpret_cast<const unsigned char*>(said.data()),
                                               int(said.size()), k.icon.c_str(), k.label.c_str(), 0, k.colour);
                if (r != 1) return rollback(say(dev_, _MEMFULL92));
            }
            if (k.hidden && pages.PageSetKeyHidden(pp.number, k.code, true) != 1)
                return rollback(say(dev_, _MEMFULL92));
            if (flag) {
                // The recording's file name comes from the page's low 6 bits, its remaining bits
                // and the key code, for example page 70 gives 6, 1; export builds the same three
                // bytes to find the file.
                const uint8_t codes[3] = {uint8_t(pp.number & 0x3F), uint8_t(pp.number >> 6), uint8_t(k.code)};
                const std::string device_path = dev_.speech->file_name(codes, 3, 'P');
                const fs::path target = dev_.paths.map(device_path);
                if (target.empty()) return rollback(say(dev_, _FWRITE1086, {cp1252_to_utf8(device_path)}));
                make_dirs(target.parent_path());
                written.push_back(target);
                if (!write_file_atomic(target, k.recording.data(), k.recording.size()))
                    return rollback(say(dev_, _FWRITE1086, {cp1252_to_utf8(device_path)}));
            }
        }
    }
    // Leaving icon-sequence mode makes the imported pages show.
    if (icon_mode) dev_.status.SpCom.Set(0);
    const int root_page = plan[size_t(board_index[root_id])].number;
    // The root becomes home and current page when the area had no pages, was in icon-sequence
    // mode, or had a home below FIRST_USER_PAGE; otherwise a note names the home that stays.
    if (area_empty || icon_mode || int(dev_.status.HomePage) < FIRST_USER_PAGE) {
        dev_.status.HomePage.Set(root_page);
        dev_.status.CrntPage.Set(root_page);
    } else {
        res.notes.push_back(say(dev_, _BRDHOME2528, {cp1252_to_utf8(pages.page_name(dev_.status.HomePage))}));
    }
    // Marks both areas as changed, so they are saved.
    db.dirty.page = db.dirty.spell = true;
    dev_.icons->close_libraries();
    // Reloads the page names, so that names and links resolve against the new pages.
    pages.PageLoadNames();
    res.boards = int(plan.size());
    res.ok = true;
    return res;
}

// ---- export ------------------------------------------------------------------------------

namespace {

// One key as it is written: its message and face, and where its recording is.
struct KeyOut {
    // id is unique within its board; recording is "?" when the device path could not be mapped, so
    // the file test fails and a note is made instead of a sound.
    std::string id;
    std::string message;  // the stored bytes
    std::string icon, label;
    int colour = 0;
    bool hidden = false;
    int code = -1;                // our key code, written for pages
    fs::path recording;           // empty: none
    std::string sound_id, what;   // "key 3 on Home" for the notes
    // Set only for core-keyboard keys, whose icon brings up an activity outside the message.
    std::string link_id, link_name, link_path;  // a board the key opens outside its message
};

}  // namespace

// What every board of one export shares: the package's entries and media lists.
struct ExportState {
    // single chooses inline data URIs over package entries; icons_done makes each picture file go
    // into the package once, however many boards show it.
    Device& dev;
    bool single;
    BoardResult& res;
    std::vector<std::pair<std::string, std::string>> entries;
    QJsonObject manifest_boards, manifest_images, manifest_sounds;
    std::set<std::string> icons_done;
    // The exported board that a function with a name argument opens: its id,
    // name and path; false when it opens none of them.
    std::function<bool(int function, const std::string& arg, std::string* id, std::string* name, std::string* path)>
        link;
};

namespace {

struct BoardOut {
    // Each board lists its own images and sounds, since their ids are resolved per board.
    QJsonArray buttons, images, sounds;
    std::set<std::string> images_listed;  // once per board, however many keys show it
};

QJsonObject load_board(const std::string& id, const std::string& name, const std::string& path, bool single) {
    // A single board carries no path, since it has no package to point into.
    QJsonObject lb;
    lb.insert("id", qs(id));
    lb.insert("name", qs(cp1252_to_utf8(name)));
    if (!single && !path.empty()) lb.insert("path", qs(path));
    return lb;
}

// Splits the stored message into elements: text runs become the vocalization and "text" elements,
// while each function becomes a "function" element with its parameters, a board id or its
// argument. The four standard functions are also given as actions; the picture follows as PNG and
// the recording as WAV.
QJsonObject export_button(ExportState& st, BoardOut& bo, const KeyOut& k) {
    QJsonObject b;
    b.insert("id", qs(k.id));
    b.insert("label", qs(cp1252_to_utf8(k.label)));
    QJsonArray actions, elems;
    std::string said;
    bool linked = false;
    const auto* m = reinterpret_cast<const unsigned char*>(k.message.data());
    for (const Elem& e : split_message(m, int(k.message.size()))) {
        if (e.text) {
            said += e.bytes;
            QJsonObject t;
            t.insert("text", qs(cp1252_to_utf8(e.bytes)));
            elems.append(t);
            continue;
        }
        QJsonObject f;
        f.insert("function", e.function);
        // e.bytes[0] is the code's prefix; FN3 and FN4 codes carry their one or two parameter
        // bytes after the function byte, the form that import rebuilds.
        const unsigned char c0 = static_cast<unsigned char>(e.bytes[0]);
        if (c0 == FN3 || c0 == FN4) {
            QJsonArray p;
            for (size_t i = 2; i < e.bytes.size(); ++i) p.append(int(static_cast<unsigned char>(e.bytes[i])));
            f.insert("parameters", p);
        }
        std::string id, name, path;
        if (!e.argument.empty() && st.link && st.link(e.function, e.argument, &id, &name, &path)) {
            f.insert("board", qs(id));
            // The first link that resolves, random choice excluded, also becomes the button's
            // load_board; every resolved link keeps its board element.
            if (!linked && e.function != FN_RANDOM_CHOICE) {
                b.insert("load_board", load_board(id, name, path, st.single));
                linked = true;
            }
        } else if (!e.argument.empty()) {
            f.insert("argument", qs(cp1252_to_utf8(e.argument)));
        }
        elems.append(f);
        switch (e.function) {
            case FN_CLEAR: actions.append(":clear"); break;
            case FN_HOME: actions.append(":home"); break;
            case FN_SPEAK: actions.append(":speak"); break;
            case FN_BACKSPACE: actions.append(":backspace"); break;
            default: break;
        }
    }
    // A link made outside the message (the activity a core-keyboard icon brings up) is used only
    // when the message linked nowhere.
    if (!linked && !k.link_id.empty()) b.insert("load_board", load_board(k.link_id, k.link_name, k.link_path, st.single));
    while (!said.empty() && said.back() == ' ') said.pop_back();
    if (!said.empty()) b.insert("vocalization", qs(cp1252_to_utf8(said)));
    if (!actions.isEmpty()) {
        // Both forms are written: import reads "actions" and falls back to "action".
        b.insert("action", actions.first());
        b.insert("actions", actions);
    }
    b.insert("background_color", qs(css_for_key_colour(k.colour)));
    b.insert("border_color", "rgb(0, 0, 0)");
    if (k.hidden) b.insert("hidden", true);
    b.insert(qext("message"), elems);
    if (k.code >= 0) b.insert(qext("key"), k.code);
    // The exact colour number goes along, since the CSS background alone maps back only to the
    // nearest colour.
    b.insert(qext("colour"), k.colour);

    // The picture, as PNG.
    Device& dev = st.dev;
    if (!k.icon.empty()) {
        // The image id comes from the icon name, so every key showing the same icon on a board
        // shares one image entry.
        const std::string img_id = "icon-" + safe_file_part(k.icon);
        std::string stored;
        QImage img;
        if (bo.images_listed.count(img_id)) {
            b.insert("image_id", qs(img_id));
        } else if (dev.icons->load_picture(k.icon, stored, 1) && IconLibrary::decode_picture(stored, img)) {
            bo.images_listed.insert(img_id);
            b.insert("image_id", qs(img_id));
            const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
            QByteArray png;
            QBuffer out(&png);
            out.open(QIODevice::WriteOnly);
            argb.save(&out, "PNG");
            const std::string bytes(png.constData(), size_t(png.size()));
            QJsonObject im;
            im.insert("id", qs(img_id));
            im.insert("content_type", "image/png");
            im.insert("width", argb.width());
            im.insert("height", argb.height());
            im.insert(qext("icon"), qs(cp1252_to_utf8(k.icon)));
            // Pictures from the built-in library, found there and not imported, carry the licence
            // object built below.
            if (!dev.icons->is_imported(k.icon) && dev.icons->find_picture(k.icon)) {
                QJsonObject lic;
                lic.insert("type", "CC BY-SA 4.0");
                lic.insert("copyright_notice_url", "https://creativecommons.org/licenses/by-sa/4.0/");
                lic.insert("source_url", "https://openmoji.org/");
                lic.insert("author_name", "OpenMoji");
                lic.insert("author_url", "https://openmoji.org/");
                im.insert("license", lic);
            }
            // A single board inlines each picture and counts it for each board that shows it; a
            // package writes the file once, through icons_done, and counts it once.
            if (st.single) {
                im.insert("data", qs(data_uri("image/png", bytes)));
                ++st.res.pictures;
            } else {
                const std::string p = "images/" + safe_file_part(k.icon) + ".png";
                im.insert("path", qs(p));
                if (st.icons_done.insert(k.icon).second) {
                    st.entries.emplace_back(p, bytes);
                    st.manifest_images.insert(qs(img_id), qs(p));
                    ++st.res.pictures;
                }
            }
            bo.images.append(im);
        } else {
            st.res.notes.push_back(say(st.dev, _BRDICNRD2529, {cp1252_to_utf8(k.icon)}));
        }
    }
    // The recording, as WAV.
    if (!k.recording.empty()) {
        std::string wav;
        std::error_code ec;
        // "?" or a missing or unreadable recording file gives a note instead of a sound.
        if (fs::is_regular_file(k.recording, ec) && wave_from_recording(k.recording, wav)) {
            b.insert("sound_id", qs(k.sound_id));
            QJsonObject so;
            so.insert("id", qs(k.sound_id));
            so.insert("content_type", "audio/wav");
            if (st.single) {
                so.insert("data", qs(data_uri("audio/wav", wav)));
            } else {
                // Sound ids hold the page or activity, frame and key, so each path in the package
                // is distinct.
                const std::string p = "sounds/" + k.sound_id + ".wav";
                so.insert("path", qs(p));
                st.entries.emplace_back(p, std::move(wav));
                st.manifest_sounds.insert(qs(k.sound_id), qs(p));
            }
            bo.sounds.append(so);
            ++st.res.sounds;
        } else {
            st.res.notes.push_back(say(st.dev, _BRDRECRD2530, {k.what}));
        }
    }
    ++st.res.buttons;
    return b;
}

QJsonObject board_json(const std::string& id, const std::string& name, const char* locale, const BoardOut& bo,
                       const QJsonObject& grid) {
    QJsonObject board;
    board.insert("format", kFormat);
    board.insert("id", qs(id));
    board.insert("locale", locale);
    board.insert("name", qs(cp1252_to_utf8(name)));
    board.insert("buttons", bo.buttons);
    board.insert("grid", grid);
    board.insert("images", bo.images);
    board.insert("sounds", bo.sounds);
    return board;
}

QJsonObject grid_json(const std::vector<std::vector<std::string>>& cells) {
    // Columns are the widest row's count; shorter rows are padded with nulls and empty ids become
    // nulls, so rows of 4 and 2 cells give a 2 × 4 grid with two nulls at the end.
    QJsonArray order;
    size_t cols = 0;
    for (const auto& row : cells) cols = std::max(cols, row.size());
    for (const auto& row : cells) {
        QJsonArray r;
        for (size_t c = 0; c < cols; ++c)
            r.append(c < row.size() && !row[c].empty() ? QJsonValue(qs(row[c])) : QJsonValue());
        order.append(r);
    }
    QJsonObject grid;
    grid.insert("rows", int(cells.size()));
    grid.insert("columns", int(cols));
    grid.insert("order", order);
    return grid;
}

// A message (with its face) read from the database: false when there is none.
bool read_record(Device& dev, int area, const uint8_t* key, int len, std::string& msg, std::string* icon,
                 std::string* label, int* flag, int* colour) {
    // The message buffer that DbGetBytes hands back is freed here; strnlen bounds the copies, so
    // an unterminated field cannot overrun them.
    unsigned char* m = nullptr;
    char ic[ICON_BUF] = {}, lb[LABEL_BUF] = {};
    int fl = 0, co = 0;
    const int n = dev.db->DbGetBytes(area, key, len, &m, ic, lb, &fl, &co);
    if (n > 0 && m) msg.assign(reinterpret_cast<const char*>(m), size_t(n));
    if (m) dev.buffers->buffer_free(&m);
    if (icon) *icon = std::string(ic, strnlen(ic, sizeof ic));
    if (label) *label = std::string(lb, strnlen(lb, sizeof lb));
    if (flag) *flag = fl;
    if (colour) *colour = co;
    // A record with no message but a flag, such as a recording alone, still counts as present.
    return n > 0 || fl;
}

}  // namespace

BoardResult BoardExchange::export_file(const std::string& path, const std::vector<std::string>& wanted) {
    BoardResult res;
    Pages& pages = *dev_.pages;
    std::string ext_lower = fs::path(path).extension().string();
    for (char& c : ext_lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Only the extension ".obf" in any case writes a single board; any other name writes a zip
    // package.
    const bool single = ext_lower == ".obf";
    const char* locale = language_locale(dev_.texts->language());
    // An area of icon sequences (in icon-sequence mode, or without pages) gives its keyboard and activities.
    const bool keyboard = wanted.empty() && !dev_.db->AreaBytes(DB_AREA_SEMACODE).empty() &&
                          (dev_.status.SpCom == COMM_MODE || pages.PageList(false).empty());
    ExportState st{dev_, single, res, {}, {}, {}, {}, {}, {}};
    std::string root;
    if (keyboard) {
        // A single board cannot hold the core keyboard and its activities at once.
        if (single) {
            res.error = say(dev_, _BRDOBF1K2552);
            return res;
        }
        if (!export_keyboard(st, locale, root)) return res;
    } else {
        std::vector<int> list;
        if (wanted.empty()) {
            list = pages.PageList(false);
        } else {
            for (const std::string& n : wanted) {
                const int p = pages.page_find(n.c_str());
                // Every requested name must be a user page; a page named twice is exported once.
                if (p < FIRST_USER_PAGE) {
                    res.error = say(dev_, _BRDNOPGN2553, {cp1252_to_utf8(n)});
                    return res;
                }
                if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
            }
        }
        if (list.empty()) {
            res.error = say(dev_, _BRDNOPGS2554);
            return res;
        }
        if (single && list.size() != 1) {
            res.error = say(dev_, _BRDOBF1P2555);
            return res;
        }
        const std::string json = export_pages(st, locale, list, root);
        // For one page, the last board JSON that export_pages returns is the only one, and it is
        // written directly, with no manifest.
        if (single) {
            if (!write_file_atomic(path, json.data(), json.size())) {
                res.error = say(dev_, _BRDNOWR2556, {path});
                return res;
            }
            res.boards = 1;
            res.ok = true;
            return res;
        }
    }
    QJsonObject paths;
    paths.insert("boards", st.manifest_boards);
    paths.insert("images", st.manifest_images);
    paths.insert("sounds", st.manifest_sounds);
    QJsonObject manifest;
    manifest.insert("format", kFormat);
    manifest.insert("root", qs(root));
    manifest.insert("paths", paths);
    const QByteArray mj = QJsonDocument(manifest).toJson(QJsonDocument::Indented);
    // The manifest goes first among the zip entries.
    st.entries.insert(st.entries.begin(), {"manifest.json", std::string(mj.constData(), size_t(mj.size()))});
    std::string zip, error;
    if (!zip_write_all(st.entries, zip, error, language_of(dev_))) {
        res.error = error;
        return res;
    }
    if (!write_file_atomic(path, zip.data(), zip.size())) {
        res.error = say(dev_, _BRDNOWR2556, {path});
        return res;
    }
    res.ok = true;
    return res;
}

std::string BoardExchange::export_pages(ExportState& st, const char* locale, const std::vector<int>& list,
                                        std::string& root) {
    Pages& pages = *dev_.pages;
    // Boards are named "page-N" with path "boards/page-N.obf", so links and the manifest can name
    // any exported page from its number alone.
    auto board_id = [](int page) { return "page-" + std::to_string(page); };
    auto board_path = [&](int page) { return "boards/" + board_id(page) + ".obf"; };
    const std::set<int> exported(list.begin(), list.end());
    // Links resolve only through page-link functions to pages in this export; links to other pages
    // stay as arguments. The lambda refers to local variables, so it is cleared before they end.
    st.link = [&](int f, const std::string& arg, std::string* id, std::string* name, std::string* p) {
        if (!is_page_link(f)) return false;
        const int target = pages.page_find(arg.c_str());
        if (target < 0 || !exported.count(target)) return false;
        *id = board_id(target);
        *name = pages.page_name(target);
        *p = board_path(target);
        return true;
    };
    std::string last;
    for (int page : list) {
        int type = 1;
        char name[LABEL_BUF] = {};
        pages.PageGetHeader(page, &type, name, nullptr);
        // A header with an unknown type is exported as type 1.
        if (type < 1 || type > 4) type = 1;
        const PageLayout lay = page_layout(type);
        BoardOut bo;
        std::map<int, std::string> cell;  // code -> button id
        auto add_key = [&](int code) {
            unsigned char* msg = nullptr;
            char icon[ICON_BUF] = {}, label[LABEL_BUF] = {};
            int flag = 0, colour = 0;
            const int len = pages.PageGetKey(page, code, &msg, icon, label, &flag, &colour);
            KeyOut k;
            k.hidden = pages.PageKeyHidden(page, code);
            if (len > 0 && msg) k.message.assign(reinterpret_cast<const char*>(msg), size_t(len));
            if (msg) dev_.buffers->buffer_free(&msg);
            // A key with no message that is not hidden is left out.
            if (len <= 0 && !k.hidden) return;
            k.id = "key-" + std::to_string(code);
            k.code = code;
            k.icon = std::string(icon, strnlen(icon, sizeof icon));
            k.label = std::string(label, strnlen(label, sizeof label));
            k.colour = colour;
            if (flag & 1) {
                const uint8_t codes[3] = {uint8_t(page & 0x3F), uint8_t(page >> 6), uint8_t(code)};
                k.recording = dev_.paths.map(dev_.speech->file_name(codes, 3, 'P'));
                k.sound_id = "sound-" + std::to_string(page) + "-" + std::to_string(code);
                k.what = say(dev_, _BRDKEYPG2531, {std::to_string(code), cp1252_to_utf8(name)});
                // "?" stands for an unmapped path, so export_button gives a note instead of a
                // sound.
                if (k.recording.empty()) k.recording = "?";
            }
            bo.buttons.append(export_button(st, bo, k));
            cell[code] = k.id;
        };
        // Each key is fetched by its code, row × 16 + column.
        for (int r = 0; r < lay.rows; ++r)
            for (int c = 0; c < lay.columns; ++c) add_key(r * 16 + c);
        bool top_used = false;
        // Codes 44..47 exist only on layouts other than type 1.
        if (type != 1)
            for (int code = 44; code <= 47; ++code) {
                add_key(code);
                top_used = top_used || cell.count(code);
            }
        // The grid: the layout's rows, with the top-row keys in a row of their own above.
        const int cols = top_used ? std::max(lay.columns, 4) : lay.columns;
        std::vector<std::vector<std::string>> cells;
        if (top_used) {
            std::vector<std::string> row(static_cast<size_t>(cols));
            for (int c = 0; c < cols; ++c) {
                const int code = c == 0 ? 44 : c == 1 ? 45 : c == cols - 2 ? 46 : c == cols - 1 ? 47 : -1;
                if (code >= 0 && cell.count(code)) row[size_t(c)] = cell[code];
            }
            cells.push_back(row);
        }
        for (int r = 0; r < lay.rows; ++r) {
            std::vector<std::string> row(static_cast<size_t>(cols));
            for (int c = 0; c < lay.columns; ++c)
                if (cell.count(r * 16 + c)) row[size_t(c)] = cell[r * 16 + c];
            cells.push_back(row);
        }
        QJsonObject board = board_json(board_id(page), name, locale, bo, grid_json(cells));
        // The layout and page number go along, so import puts the keys back on their own codes, by
        // ext_key, and keeps the number when it is free.
        board.insert(qext("layout"), type);
        board.insert(qext("page"), page);
        const QByteArray json = QJsonDocument(board).toJson(QJsonDocument::Indented);
        last.assign(json.constData(), size_t(json.size()));
        st.entries.emplace_back(board_path(page), last);
        st.manifest_boards.insert(qs(board_id(page)), qs(board_path(page)));
        ++st.res.boards;
    }
    const int home = dev_.status.HomePage;
    // The home page is the root when it is exported; otherwise the first listed page is.
    root = board_path(exported.count(home) ? home : list.front());
    st.link = nullptr;
    return last;
}

bool BoardExchange::export_keyboard(ExportState& st, const char* locale, std::string& root) {
    // Both the key files and the activities are needed to export a keyboard.
    if (!dev_.files || !dev_.activities) {
        st.res.error = say(dev_, _BRDNOKBD2557);
        return false;
    }
    Activities& acts = *dev_.activities;
    const KeyLayout& l = dev_.files->keys;
    auto act_id = [](int a) { return "activity-" + std::to_string(a); };
    auto act_path = [&](int a) { return "boards/" + act_id(a) + ".obf"; };
    auto act_name = [&](int a) {
        char n[LABEL_BUF] = {};
        acts.activity_header(a, nullptr, nullptr, nullptr, n);
        return std::string(n, strnlen(n, sizeof n));
    };
    std::set<int> listed;
    // Only activities with numbers in 0..MAX_ACTIVITIES − 1 whose header reads back with result 1
    // are exported, and links resolve only to these.
    for (int i = 0; i < acts.activity_count(); ++i) {
        const int a = acts.activity_at(i);
        if (a >= 0 && a < MAX_ACTIVITIES && acts.activity_header(a, nullptr, nullptr, nullptr, nullptr) == 1)
            listed.insert(a);
    }
    // Only FN_SET_ACTIVITY links, and only to listed activities, become board links.
    st.link = [&](int f, const std::string& arg, std::string* id, std::string* name, std::string* p) {
        if (f != FN_SET_ACTIVITY) return false;
        const int a = acts.activity_find(arg.c_str());
        if (!listed.count(a)) return false;
        *id = act_id(a);
        *name = act_name(a);
        *p = act_path(a);
        return true;
    };

    // The core keyboard: what each key says alone, and the activity its icon brings up.
    BoardOut core;
    std::vector<std::vector<std::string>> cells(size_t(l.rows()), std::vector<std::string>(size_t(l.cols())));
    bool any = false;
    for (int r = 0; r < l.rows(); ++r)
        for (int c = 0; c < l.cols(); ++c) {
            const CKey& key = l.key(r, c);
            const int icon = int(key.Icon);
            KeyOut k;
            k.id = "core-" + std::to_string(r) + "-" + std::to_string(c);
            k.icon = key.IconName.c_str();
            k.label = key.Label.c_str();
            k.colour = std::clamp(int(key.Color), 0, KEY_COLOURS - 1);
            k.hidden = int(key.Hidden) != 0;
            k.what = say(dev_, _BRDKEYCR2532, {std::to_string(r), std::to_string(c + 1)});
            // A key's own contents take precedence; otherwise an icon key says its icon's record
            // from the icon-sequence area, and ICON_MARK gives neither.
            if (key.Contents.length() > 0) {
                k.message.assign(reinterpret_cast<const char*>(key.Contents.bytes()), key.Contents.length());
            } else if (icon != ICON_MARK) {
                const uint8_t code[1] = {uint8_t(icon)};
                int flag = 0;
                read_record(dev_, DB_AREA_SEMACODE, code, 1, k.message, nullptr, nullptr, &flag, nullptr);
                // Flag bit 1 on that record means a recording, found by the icon code with kind
                // 'M'.
                if (flag & 1) {
                    k.recording = dev_.paths.map(dev_.speech->file_name(code, 1, 'M'));
                    k.sound_id = "sound-core-" + std::to_string(icon);
                    if (k.recording.empty()) k.recording = "?";
                }
                // A spell-area record gives the activity an icon brings up: one byte is the
                // activity number, and two bytes b0, b1 give (b1 − 1) × 64 + (b0 − 1), so 5, 2 is
                // activity 68. A missing record leaves -1, which is never listed.
                const uint8_t link[2] = {SPELL_ACTIVITY_LINK, uint8_t(icon)};
                std::string to;
                read_record(dev_, DB_AREA_SPELL, link, 2, to, nullptr, nullptr, nullptr, nullptr);
                int a = -1;
                if (to.size() == 1) a = static_cast<unsigned char>(to[0]);
                else if (to.size() == 2) a = (static_cast<unsigned char>(to[1]) - 1) * 64 + (static_cast<unsigned char>(to[0]) - 1);
                if (listed.count(a)) {
                    k.link_id = act_id(a);
                    k.link_name = act_name(a);
                    k.link_path = act_path(a);
                }
            }
            // Keys with nothing at all to show or say are left out.
            if (k.message.empty() && k.icon.empty() && k.label.empty() && k.recording.empty()) continue;
            core.buttons.append(export_button(st, core, k));
            cells[size_t(r)][size_t(c)] = k.id;
            any = true;
        }
    // A keyboard with no keys to export fails the whole export.
    if (!any) {
        st.res.error = say(dev_, _BRDEMPTY2558);
        st.link = nullptr;
        return false;
    }
    const std::string core_path = "boards/core.obf";
    QJsonObject board = board_json("core", dev_.txt(_CORICNS927), locale, core, grid_json(cells));
    QByteArray json = QJsonDocument(board).toJson(QJsonDocument::Indented);
    st.entries.emplace_back(core_path, std::string(json.constData(), size_t(json.size())));
    st.manifest_boards.insert("core", qs(core_path));
    ++st.res.boards;
    root = core_path;

    // Each activity: a row for each frame, the four keys of the activity row.
    bool frame_keys_left = false;
    for (int a : listed) {
        BoardOut bo;
        // The frame count is clamped to 1..MAX_FRAMES, and each frame becomes one row.
        const int frames = std::clamp(acts.activity_frame_count(a), 1, MAX_FRAMES);
        std::vector<std::vector<std::string>> rows;
        for (int fr = 0; fr < frames; ++fr) {
            std::vector<std::string> row;
            for (int key : ACTIVITY_ROW_INDEX) {
                // Activity key bytes: the activity's low 6 bits, its remaining bits, the frame and
                // the key; the same bytes name the recording file, with kind 'A'.
                const uint8_t kb[4] = {uint8_t(a & 0x3F), uint8_t(a >> 6), uint8_t(fr), uint8_t(key)};
                KeyOut k;
                int flag = 0;
                // An empty cell is added first, so a missing key still keeps the columns lined up.
                row.emplace_back();
                if (!read_record(dev_, DB_AREA_ACT, kb, 4, k.message, &k.icon, &k.label, &flag, &k.colour)) continue;
                // A key that only turns the frame has nothing to do on a board that shows every frame.
                if (!(flag & 1) && k.message.size() == 2 && static_cast<unsigned char>(k.message[0]) == FN2 &&
                    static_cast<unsigned char>(k.message[1]) == FN_MORE_ITEMS) {
                    frame_keys_left = true;
                    continue;
                }
                k.id = "key-" + std::to_string(fr) + "-" + std::to_string(key);
                k.colour = std::clamp(k.colour, 0, KEY_COLOURS - 1);
                // A marked activity key is exported as hidden.
                k.hidden = acts.activity_key_marked(a, fr, key) != 0;
                if (flag & 1) {
                    k.recording = dev_.paths.map(dev_.speech->file_name(kb, 4, 'A'));
                    k.sound_id = "sound-" + std::to_string(a) + "-" + std::to_string(fr) + "-" + std::to_string(key);
                    k.what = say(dev_, _BRDKEYAC2533, {std::to_string(key + 1), std::to_string(fr + 1),
                                                       cp1252_to_utf8(act_name(a))});
                    if (k.recording.empty()) k.recording = "?";
                }
                bo.buttons.append(export_button(st, bo, k));
                row.back() = k.id;
            }
            rows.push_back(std::move(row));
        }
        QJsonObject ab = board_json(act_id(a), act_name(a), locale, bo, grid_json(rows));
        ab.insert(qext("activity"), a);
        json = QJsonDocument(ab).toJson(QJsonDocument::Indented);
        st.entries.emplace_back(act_path(a), std::string(json.constData(), size_t(json.size())));
        st.manifest_boards.insert(qs(act_id(a)), qs(act_path(a)));
        ++st.res.boards;
    }
    if (frame_keys_left)
        st.res.notes.push_back(say(dev_, _BRDMORE2534));
    st.link = nullptr;
    return true;
}

// ---- the PC menu ---------------------------------------------------------------------------

void BoardExchange::import_menu() {
    // Does nothing during a random test, so no dialog can stop it.
    if (dev_.in_random_test()) return;
    FileDialogRequest req;
    req.title = dev_.txt(_BRDIMP2500);
    req.filter = dev_.txt(_BRDFLT2502);
    req.directory = dev_.paths.home().string();
    const std::optional<std::string> chosen = dev_.host.file_dialog(req);
    if (!chosen) return;
    const BoardResult r = import_file(*chosen);
    std::string text;
    for (const std::string& l : r.summary(dev_, true)) text += l + "\n";
    dev_.host.message_box(dev_.txt(_BRDIMP2500), utf8_to_cp1252(text), MsgButtons::Ok);
    // The screen is redrawn only after a successful import, since a failed one changes nothing.
    if (r.ok) dev_.screen->redraw_all();
}

void BoardExchange::export_menu() {
    if (dev_.in_random_test()) return;
    FileDialogRequest req;
    req.save = true;
    req.title = dev_.txt(_BRDEXP2501);
    req.filter = dev_.txt(_BRDPKF2503);
    req.directory = dev_.paths.home().string();
    // The default name ends in .obz, so a plain export writes a package.
    req.file_name = "boards.obz";
    const std::optional<std::string> chosen = dev_.host.file_dialog(req);
    if (!chosen) return;
    const BoardResult r = export_file(*chosen, {});
    std::string text;
    for (const std::string& l : r.summary(dev_, false)) text += l + "\n";
    dev_.host.message_box(dev_.txt(_BRDEXP2501), utf8_to_cp1252(text), MsgButtons::Ok);
}

}  // namespace lt
