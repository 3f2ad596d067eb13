/*
 * Command-line front end of the generator: the first argument picks one generating or preview
 * function, the rest are passed to it as paths or numbers, and its result becomes the exit status,
 * 0 on success, 1 on failure and 2 for bad usage.
 */
#include <QGuiApplication>

#include <cstdio>
#include <cstring>

#include "datagen.h"

static int usage() {
    std::fprintf(stderr,
                 "usage: ltdatagen fonts HOME\n"
                 "       ltdatagen strips HOME\n"
                 "       ltdatagen symbols ICONS.TSV SVGDIR HOME\n"
                 "       ltdatagen progind PROGIND.TXT HOME\n"
                 "       ltdatagen preview-fonts HOME OUT.png\n"
                 "       ltdatagen preview-icons HOME ICONS.TSV OUT.png FIRST COUNT [large]\n"
                 "       ltdatagen preview-keys HOME OUT.png\n");
    return 2;
}

int main(int argc, char** argv) {
    // Created before any command runs, since the fonts and previews paint text with QFont, which
    // needs a GUI application.
    QGuiApplication app(argc, argv);
    if (argc < 3) return usage();
    const char* cmd = argv[1];
    bool ok = false;
    // fonts and strips accept any argument count from three up and ignore extras; the other
    // commands need their exact count, or they fall through to usage.
    if (!std::strcmp(cmd, "fonts"))
        ok = ltgen::make_fonts(argv[2]);
    else if (!std::strcmp(cmd, "strips"))
        ok = ltgen::make_strips(argv[2]);
    else if (!std::strcmp(cmd, "symbols") && argc == 5)
        ok = ltgen::make_symbols(argv[2], argv[3], argv[4]);
    else if (!std::strcmp(cmd, "progind") && argc == 4)
        ok = ltgen::make_progind(argv[2], argv[3]);
    else if (!std::strcmp(cmd, "preview-fonts") && argc == 4)
        ok = ltgen::preview_fonts(argv[2], argv[3]);
    else if (!std::strcmp(cmd, "preview-icons") && argc >= 7)
        ok = ltgen::preview_icons(argv[2], argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]),
                                  argc > 7 && !std::strcmp(argv[7], "large"));
    else if (!std::strcmp(cmd, "preview-keys") && argc == 4)
        ok = ltgen::preview_keys(argv[2], argv[3]);
    else
        return usage();
    if (!ok) std::fprintf(stderr, "ltdatagen %s failed\n", cmd);
    return ok ? 0 : 1;
}
