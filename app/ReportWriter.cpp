/*
 * Turns a check report into a flat list of typed lines and renders that list as padded text or as
 * a paged PDF. Text is cleaned while the list is built, so neither renderer has to do it again.
 * The PDF side keeps one vertical position that moves down with each line and returns to zero on a
 * new page, which makes drawing order matter. Saving picks the form from the file name and builds
 * all the bytes in memory before the target file is replaced. A separate helper hashes a file that
 * is already on disk.
 */
#include "ReportWriter.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>

#include "DelphiRtl.h"
#include "FileStore.h"

namespace {

const char* const kTitle = "Zarn Logger Check report";

// Cleans the text on the way in, so lines made here or through Field need no further care. Grid
// cells bypass this helper and are cleaned one by one in ReportLines.
TReportLine Line(TReportLine::TKind kind, const std::string& text) {
  TReportLine line;
  line.kind = kind;
  line.text = ReportSafeText(text);
  return line;
}

TReportLine Field(const std::string& caption, const std::string& value) {
  TReportLine line = Line(TReportLine::rlField, value);
  line.caption = ReportSafeText(caption);
  return line;
}

// --- Text form ---------------------------------------------------------------------

constexpr int kCaptionWidth = 24;

// Pads with blanks to the given width; text already that wide is returned whole, never cut.
std::string Padded(const std::string& text, size_t width, bool right) {
  // Width in characters, not bytes: a survey name may hold "é".
  size_t chars = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. "é" is C3 A9: C3 counts,
  // while A9 & C0 gives 80 and does not, so it is one character.
  for (unsigned char c : text)
    if ((c & 0xc0) != 0x80) ++chars;
  const std::string pad(chars < width ? width - chars : 0, ' ');
  return right ? pad + text : text + pad;
}

// The first cell fills 8 characters from the left, middle cells 10 from the right, and the last
// cell follows two blanks without padding. In a row of two cells the second is therefore already
// the last.
std::string GridRowText(const std::vector<std::string>& cells) {
  std::string row = "  " + Padded(cells.empty() ? "" : cells[0], 8, false);
  for (size_t c = 1; c < cells.size(); ++c)
    row += c + 1 == cells.size() ? "  " + cells[c] : Padded(cells[c], 10, true);
  // Trims trailing blanks, as after an empty last cell. If the row is all blanks, find_last_not_of
  // gives npos, npos + 1 wraps to 0 and the whole row is erased.
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// --- PDF form ----------------------------------------------------------------------

class TPdfPage {
 public:
  // Page size is read once here, so the writer's resolution and layout must be set before the page
  // object is made. Both references must outlive it.
  TPdfPage(QPdfWriter& writer, QPainter& painter) : FWriter(writer), FPainter(painter) {
    FWidth = writer.width();
    FHeight = writer.height();
    FBody = Font(8.5, false);
    FBold = Font(8.5, true);
    FHeading = Font(10.5, true);
    FTitle = Font(15, true);
    FOverall = Font(12, true);
  }

  // Converts millimetres to the writer's dots: at 300 dots per inch, 25.4 mm gives 300 and 2 mm
  // about 23.6.
  double Mm(double mm) const { return mm * FWriter.resolution() / 25.4; }

  // Each kind adds its own spacing and moves FY on, so lines must arrive in reading order. The
  // passed flag only picks green or red for the overall line.
  void Draw(const TReportLine& line, bool passed) {
    switch (line.kind) {
      case TReportLine::rlTitle:
        Text(FTitle, 0, line.text, Qt::black);
        Space(Mm(1.5));
        break;
      case TReportLine::rlHeading:
        Space(Mm(2.5));
        Text(FHeading, 0, line.text, Qt::black);
        Rule();
        break;
      case TReportLine::rlOverall:
        Space(Mm(2));
        Text(FOverall, 0, line.text, passed ? QColor(0, 128, 0) : QColor(200, 0, 0));
        break;
      case TReportLine::rlField:
        FieldLine(line.caption, line.text);
        break;
      case TReportLine::rlGridRow:
        GridRow(line.cells);
        break;
      case TReportLine::rlText:
        Text(FBody, Mm(2), line.text, Qt::black);
        break;
    }
  }

 private:
  static QFont Font(double points, bool bold) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    // No ligatures: the PDF's text must read, search and copy as written
    // ("ff" stays two letters).
    font.setStyleStrategy(QFont::PreferNoShaping);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
  }

  // Metrics are taken against the writer, because screen metrics would give heights and widths in
  // another resolution than the one drawn in.
  double LineHeight(const QFont& font) const { return QFontMetricsF(font, &FWriter).lineSpacing(); }

  // Starts a new page when `height` more does not fit on this one.
  void Room(double height) {
    if (FY + height <= FHeight) return;
    FWriter.newPage();
    FY = 0;
  }

  // A gap at the top of a page is dropped, so a heading that opens a page starts at its upper
  // edge.
  void Space(double height) {
    if (FY > 0) FY += height;
  }

  void Rule() {
    FPainter.setPen(QPen(QColor(160, 160, 160), Mm(0.2)));
    FPainter.drawLine(QPointF(0, FY + Mm(0.5)), QPointF(FWidth, FY + Mm(0.5)));
    FY += Mm(1.2);
  }

  // The words of `text` in lines no wider than `width`; a word too long for
  // a line is cut.
  QStringList Wrap(const QFont& font, const QString& text, double width) const {
    // Greedy filling: each word joins the current line if the result still fits, otherwise the
    // line is closed and the word starts the next one.
    const QFontMetricsF fm(font, &FWriter);
    QStringList lines;
    QString current;
    for (QString word : text.split(QLatin1Char(' '))) {
      const QString joined = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
      if (fm.horizontalAdvance(joined) <= width) {
        current = joined;
        continue;
      }
      if (!current.isEmpty()) lines << current;
      current.clear();
      // Reached only by a word that did not fit. Each pass cuts off the longest piece that fits,
      // but at least one character, so the loop ends even when the width is smaller than a single
      // character. The remainder becomes the start of the next line.
      while (fm.horizontalAdvance(word) > width && word.size() > 1) {
        int n = word.size() - 1;
        while (n > 1 && fm.horizontalAdvance(word.left(n)) > width)
          --n;
        lines << word.left(n);
        word = word.mid(n);
      }
      current = word;
    }
    // Empty text still gives one empty line, so a field without a value keeps its row and FY moves
    // on.
    if (!current.isEmpty() || lines.isEmpty()) lines << current;
    return lines;
  }

  // Draws `text` at x, wrapped to the page, each line as plain text.
  void Text(const QFont& font, double x, const std::string& text, const QColor& colour) {
    const double h = LineHeight(font);
    const double ascent = QFontMetricsF(font, &FWriter).ascent();
    for (const QString& part : Wrap(font, QString::fromStdString(text), FWidth - x)) {
      Room(h);
      FPainter.setFont(font);
      FPainter.setPen(colour);
      // drawText places the baseline, not the top, so the ascent is added to FY.
      FPainter.drawText(QPointF(x, FY + ascent), part);
      FY += h;
      x = std::max(x, Mm(6));  // continuation lines indented
    }
  }

  void FieldLine(const std::string& caption, const std::string& value) {
    const double h = LineHeight(FBody);
    const double ascent = QFontMetricsF(FBody, &FWriter).ascent();
    const double valueX = Mm(46);
    const QStringList parts = Wrap(FBody, QString::fromStdString(value), FWidth - valueX);
    // Room is made before the caption is drawn, which keeps the caption and the first value line
    // on the same page. The loop below therefore asks for room only from the second part on, and a
    // long value may continue on a new page.
    Room(h);
    FPainter.setFont(FBody);
    FPainter.setPen(QColor(80, 80, 80));
    FPainter.drawText(QPointF(Mm(2), FY + ascent), QString::fromStdString(caption));
    FPainter.setPen(Qt::black);
    for (int i = 0; i < parts.size(); ++i) {
      if (i > 0) Room(h);
      FPainter.drawText(QPointF(valueX, FY + ascent), parts[i]);
      FY += h;
    }
  }

  void GridRow(const std::vector<std::string>& cells) {
    const double h = LineHeight(FBody);
    Room(h);
    // Right edges of the value columns; the last column's left edge.
    const double rightEdges[] = {Mm(42), Mm(64), Mm(86), Mm(108)};
    const double lastX = Mm(116);
    // An empty first cell marks the header row, which is drawn bold throughout; in other rows only
    // the row name is bold.
    const bool header = !cells.empty() && cells[0].empty();
    FPainter.setFont(header ? FBold : FBody);
    FPainter.setPen(Qt::black);
    // One ascent serves both the bold and the regular cells, so the whole row shares a baseline.
    const double ascent = QFontMetricsF(FBody, &FWriter).ascent();
    for (size_t c = 0; c < cells.size(); ++c) {
      const QString text = QString::fromStdString(cells[c]);
      if (c == 0) {
        FPainter.setFont(FBold);
        FPainter.drawText(QPointF(Mm(2), FY + ascent), text);
        FPainter.setFont(header ? FBold : FBody);
      } else if (c - 1 < std::size(rightEdges)) {
        // Measured with the painter's current font, since header cells are bold and wider.
        // Subtracting the width makes the text end at the column's edge: cells[1] ends at 42 mm,
        // cells[4] at 108 mm, and cells[5] starts at 116 mm.
        const double w = QFontMetricsF(FPainter.font(), &FWriter).horizontalAdvance(text);
        FPainter.drawText(QPointF(rightEdges[c - 1] - w, FY + ascent), text);
      } else {
        FPainter.drawText(QPointF(lastX, FY + ascent), text);
      }
    }
    FY += h;
  }

  QPdfWriter& FWriter;
  QPainter& FPainter;
  // FY is the top of the next free line on the current page, in the writer's dots.
  double FWidth = 0, FHeight = 0, FY = 0;
  QFont FBody, FBold, FHeading, FTitle, FOverall;
};

}  // namespace

// A successful decode moves i past the character, so the original bytes from start to i can be
// copied unchanged. After a failed decode the loop steps on by itself, so malformed input cannot
// stall it. For example, "a", a tab and "b" come out as "a b".
std::string ReportSafeText(const std::string& text) {
  std::string safe;
  safe.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    uint32_t cp = 0;
    if (!rtl::DecodeUtf8(text, i, cp)) {
      safe += '?';
      ++i;
    } else if (cp == '\t') {
      safe += ' ';
    } else if (rtl::IsControlOrFormatChar(cp)) {
      safe += '?';
    } else {
      safe.append(text, start, i - start);
    }
  }
  return safe;
}

// The single place that fixes the order and captions of the report; a line added here appears in
// both forms.
std::vector<TReportLine> ReportLines(const TCheckReport& r) {
  std::vector<TReportLine> lines;
  lines.push_back(Line(TReportLine::rlTitle, kTitle));
  lines.push_back(Field("Date and time", r.madeAt));
  lines.push_back(Field("Check started", r.startedAt));
  lines.push_back(Field("Tool version", r.version));
  lines.push_back(Field("Port", r.port));
  lines.push_back(Line(TReportLine::rlOverall, r.overall));

  lines.push_back(Line(TReportLine::rlHeading, "Logger"));
  lines.push_back(Field("Model", r.logger.model));
  lines.push_back(Field("Serial number", r.logger.serial));
  lines.push_back(Field("Logger software", r.logger.software));
  lines.push_back(Field("Records stored", r.logger.recordsStored));
  lines.push_back(Field("Memory used", r.logger.memoryUsed));
  lines.push_back(Field("Logging status", r.logger.logging));
  lines.push_back(Field("Survey name", r.logger.survey));
  lines.push_back(Field("Logging interval", r.logger.interval));

  lines.push_back(Line(TReportLine::rlHeading, "Clock"));
  lines.push_back(Field("Logger time", r.clock.loggerTime));
  lines.push_back(Field("PC time at that reply", r.clock.pcTime));
  lines.push_back(Field("Difference", r.clock.difference));
  lines.push_back(Field("Verdict", r.clock.verdict));
  lines.push_back(Field("Clock set and watched", r.clock.setAndWatch));
  lines.push_back(Field("Earlier clock set", r.clock.setRecord));

  lines.push_back(Line(TReportLine::rlHeading, "Live reading"));
  // The grid is left out when no reading was received, while the info line below is written either
  // way, so the section is never without a line.
  if (r.live.received) {
    for (const auto& row : r.live.grid) {
      TReportLine line;
      line.kind = TReportLine::rlGridRow;
      for (const std::string& cell : row)
        line.cells.push_back(ReportSafeText(cell));
      lines.push_back(line);
    }
  }
  lines.push_back(Line(TReportLine::rlText, r.live.info));

  lines.push_back(Line(TReportLine::rlHeading, "Download"));
  lines.push_back(Field("Records received", r.download.recordsReceived));
  lines.push_back(Field("Outcome", r.download.outcome));
  lines.push_back(Field("Saved file", r.download.savedFile));
  lines.push_back(Field("SHA-256 of the file", r.download.sha256));

  lines.push_back(Line(TReportLine::rlHeading, "Results log"));
  if (r.results.empty()) lines.push_back(Line(TReportLine::rlText, "No results yet"));
  for (const std::string& result : r.results)
    lines.push_back(Line(TReportLine::rlText, result));
  return lines;
}

std::string ReportText(const TCheckReport& report) {
  std::string text;
  for (const TReportLine& line : ReportLines(report)) {
    switch (line.kind) {
      case TReportLine::rlTitle:
        // The underline is counted in bytes, which matches the characters because the title is
        // plain ASCII: 24 of each.
        text += line.text + "\n" + std::string(line.text.size(), '=') + "\n";
        break;
      case TReportLine::rlHeading:
        text += "\n" + line.text + "\n";
        break;
      case TReportLine::rlOverall:
        text += "\n" + line.text + "\n";
        break;
      case TReportLine::rlField:
        // Two blanks and a 24-character caption make the values start in column 27. The captions
        // used in ReportLines are all shorter than that.
        text += "  " + Padded(line.caption, kCaptionWidth, false) + line.text + "\n";
        break;
      case TReportLine::rlGridRow:
        text += GridRowText(line.cells) + "\n";
        break;
      case TReportLine::rlText:
        text += "  " + line.text + "\n";
        break;
    }
  }
  return text;
}

std::string ReportPdf(const TCheckReport& report) {
  // The cast gives null both when there is no application object and when it is a console-only
  // QCoreApplication, so either case ends in the exception before any font is touched.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    throw Exception("A PDF report needs the program's graphics support; save it as text instead.");
  QByteArray bytes;
  {
    // The inner block makes the painter, writer and buffer go away, in that order, before the
    // bytes are read below. Resolution and layout are set before painting begins, because TPdfPage
    // takes its measures from them.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(16, 14, 16, 14), QPageLayout::Millimeter));
    writer.setTitle(QString::fromUtf8(kTitle));
    writer.setCreator(QStringLiteral("Zarn Logger Check ") +
                      QString::fromStdString(report.version));
    QPainter painter;
    if (!painter.begin(&writer)) throw Exception("The PDF report could not be started.");
    TPdfPage page(writer, painter);
    for (const TReportLine& line : ReportLines(report))
      page.Draw(line, report.passed);
    // Ending the painter finishes the PDF document; bytes taken earlier would be incomplete.
    painter.end();
  }
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool IsPdfReportName(const std::string& fileName) {
  // Guards the subtraction below, which would wrap around for names shorter than four bytes.
  // "Report.PDF" gives ".pdf" and matches.
  if (fileName.size() < 4) return false;
  std::string ext = fileName.substr(fileName.size() - 4);
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast.
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".pdf";
}

void SaveReport(const TCheckReport& report, const std::string& fileName) {
  // If building the report throws, the existing file has not been touched yet.
  const std::string bytes = IsPdfReportName(fileName) ? ReportPdf(report) : ReportText(report);
  SafeReplaceFile(fileName, bytes, "The report did not read back as it was written: " + fileName);
}

std::string Sha256OfFile(const std::string& fileName) {
  QFile file(QString::fromStdString(fileName));
  if (!file.open(QIODevice::ReadOnly))
    throw Exception("Cannot read " + fileName + ": " + file.errorString().toStdString());
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // Reads the device to its end instead of loading the file whole; false means that a read failed,
  // so a partial hash is never returned.
  if (!hash.addData(&file))
    throw Exception("Cannot read " + fileName + ": " + file.errorString().toStdString());
  return hash.result().toHex().toStdString();
}
