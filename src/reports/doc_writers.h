// Saving a report: plain text, rich text (RTF, pictures as PNG picture
// groups), rich text without pictures, textized text (pictures as their
// descriptions), and PDF (QPdfWriter). Every file is written whole or not at
// all (atomic replacement).
#pragma once

#include <filesystem>
#include <string>

#include "reports/document.h"

class QPageSize;
class QPagedPaintDevice;

namespace lt {

// The save filters, numbered as the save dialog offers them.
enum class SaveFormat : int { PlainText = 1, RichText = 2, RichTextNoPictures = 3, Textized = 4, Pdf = 5 };

// Plain text in UTF-8 with "\n" line ends; pictures left out, or with
// `textized` written as their descriptions.
std::string document_text(const Document& doc, bool textized, size_t from_run = 0);
// RTF (Windows-1252, "\par" per line); pictures as {\pict\pngblip ...} groups
// or, without `pictures`, left out.
std::string document_rtf(const Document& doc, bool pictures, size_t from_run = 0);
// The page size of the user's locale: Letter in the United States, Canada and
// the other Letter countries, A4 elsewhere.
QPageSize locale_page_size();
// Lay the document out on PDF pages (text and pictures flowing, pictures at 96
// per inch, never scaled up); false with *error on failure.
bool write_document_pdf(const Document& doc, const std::filesystem::path& path, std::string* error,
                        size_t from_run = 0);
// Draw the document on a paged device (a printer, a PDF writer) set up with
// its page size and margins: text and pictures flowing, pictures at 96 per
// inch, never scaled up. Returns the number of pages, 0 on failure.
int paint_document(const Document& doc, QPagedPaintDevice& out, size_t from_run = 0);
// Save in one of the formats; false with *error (the system's text) on failure.
bool save_document(const Document& doc, const std::filesystem::path& path, SaveFormat format, std::string* error,
                   size_t from_run = 0);
// The format for a file name's extension: .txt plain text, .rtf rich text,
// .pdf PDF; 0 for any other.
int format_for_extension(const std::filesystem::path& path);

}  // namespace lt
