/*
 * Turns the arguments of the render command into a PNG and, if asked for, a JSON description of
 * the same scene. The arguments become a request, the request becomes an entry, and the entry is
 * laid out once as a scene that both the image and the dump read, so the two agree. Parsing and
 * entry making return either their result or a problem text, and the runner prints that text and
 * picks the exit status. The shared container is only read here; the output goes to the paths
 * named in the request.
 */
#include "widget/RenderCommand.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QSaveFile>
#include <cmath>
#include <cstdio>

#include "core/SharedStore.h"
#include "widget/BoardWidgetView.h"
#include "widget/WidgetStore.h"

namespace vosperine::widget {

namespace {

// The limit is inclusive: a file of exactly 16,777,216 bytes is still read.
constexpr qint64 largestSnapshotFile = 16 * 1024 * 1024;

// An empty result means `problem` has been filled in; on success `problem` is left alone. An empty
// file counts as success and gives empty text, which is left to the JSON parser to judge.
std::optional<std::string> readSmallFile(const QString& path, std::string& problem) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    problem = "cannot read " + path.toStdString() + ": " + file.errorString().toStdString();
    return std::nullopt;
  }
  if (file.size() > largestSnapshotFile) {
    problem = path.toStdString() + " is too large for a snapshot";
    return std::nullopt;
  }
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), size_t(bytes.size()));
}

// Writes the file whole or not at all: a write that fails (a full disk, a file-size limit) leaves no part of it.
// Nothing on success, else the reason.
std::optional<std::string> writeFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  // QSaveFile writes to a temporary file and puts it in place at commit(). A failed or short write
  // stops before that, so a file already at the path keeps its old content.
  if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return std::nullopt;
  return file.errorString().toStdString();
}

void reportUnwritten(const QString& path, const std::string& reason) {
  std::fprintf(stderr, "vosperine-widget render: cannot write %s: %s\n", path.toLocal8Bit().constData(),
               reason.c_str());
}

}  // namespace

std::variant<RenderRequest, std::string> parseRenderArguments(const QStringList& arguments) {
  RenderRequest request;
  // The request already holds a valid style and family by default, so these flags are the only
  // sign that an option was left out.
  bool styleGiven = false;
  bool familyGiven = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& option = arguments[i];
    // Options come in pairs, and the next argument is taken as the value whatever it looks like.
    // This test runs before the name is looked at, so a lone unknown option at the end is reported
    // as missing its value. A repeated option replaces the earlier value.
    if (i + 1 >= arguments.size()) return "missing value after " + option.toStdString();
    const QString value = arguments[++i];
    const std::string text = value.toStdString();
    if (option == "--style") {
      const auto style = boardStyleFromRaw(text);
      if (!style) return "unknown style \"" + text + "\" (single, split or feed)";
      request.style = *style;
      styleGiven = true;
    } else if (option == "--family") {
      const auto family = widgetFamilyFromRaw(text);
      if (!family) return "unknown family \"" + text + "\" (small, medium or large)";
      request.family = *family;
      familyGiven = true;
    } else if (option == "--board") {
      if (!Uuid::parse(text)) return "\"" + text + "\" is not a board UUID";
      request.board = text;
    } else if (option == "--snapshot") {
      request.snapshotFile = value;
    } else if (option == "--author") {
      request.author = text;
    } else if (option == "--date") {
      bool ok = false;
      const double seconds = value.toDouble(&ok);
      if (!ok || !std::isfinite(seconds)) return "\"" + text + "\" is not a number of seconds";
      request.date = seconds;
    } else if (option == "--out") {
      request.output = value;
    } else if (option == "--dump") {
      request.dump = value;
    } else if (option == "--scale") {
      bool ok = false;
      const double scale = value.toDouble(&ok);
      // Written as a negated range so that NaN, which fails both comparisons, is refused too.
      if (!ok || !(scale >= 0.25 && scale <= 8)) return "the scale must be a number from 0.25 to 8";
      request.scale = scale;
    } else {
      return "unknown option " + option.toStdString();
    }
  }
  if (!styleGiven) return "--style is missing";
  if (!familyGiven) return "--family is missing";
  if (request.output.isEmpty()) return "--out is missing";
  // Checked after the loop, so the order of the two options does not matter.
  if (request.board && request.snapshotFile) return "give --board or --snapshot, not both";
  return request;
}

std::variant<BoardEntry, std::string> renderEntry(const RenderRequest& request, const SharedStore& store) {
  // Read once, so that the entry, the placeholder and a chosen author all carry the same moment.
  const Date date = request.date ? Date::fromUnixSeconds(*request.date) : Date::now();
  BoardEntry entry;
  entry.date = date;
  if (request.board) {
    const auto id = Uuid::parse(*request.board);
    auto board = boardWithID(store, id);
    if (!board) return "no stored board has the id " + *request.board;
    entry.snapshot = loadSnapshot(store, board->id);
    entry.selection = loadSelection(store, board->id);
    // Moved last, because the two loads above still read the board's id.
    entry.board = std::move(board);
  } else if (request.snapshotFile) {
    std::string problem;
    const auto text = readSmallFile(*request.snapshotFile, problem);
    if (!text) return problem;
    try {
      // Text that is not JSON and JSON of the wrong shape both throw, and both end in the same
      // message.
      entry.snapshot = BoardSnapshot::fromJson(json::parse(*text));
    } catch (const std::exception& error) {
      return request.snapshotFile->toStdString() + " is not a board snapshot: " + error.what();
    }
    // A snapshot stands for a board that is set up, so that its notes (or its emptiness) show as they would.
    if (entry.snapshot.board) {
      if (auto board = boardWithID(store, entry.snapshot.board)) entry.board = std::move(board);
    }
  } else {
    entry = placeholderEntry(date);
  }
  // Comes after every source, so a given author replaces the stored selection of a board as well.
  if (request.author) entry.selection = BoardSelection{*request.author, date};
  return entry;
}

QImage sceneImage(const WidgetScene& scene, double scale) {
  const QSizeF size = scene.size();
  // Rounded up so that a part pixel at the edge keeps its place: 170 logical pixels at scale 0.25
  // are 42.5, so the image gets 43.
  QImage image(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale)),
               QImage::Format_ARGB32_Premultiplied);
  // Must be set before the painter is made: the scene then paints in logical pixels and Qt scales
  // it up.
  image.setDevicePixelRatio(scale);
  // A new QImage holds uninitialised memory, which would show wherever the scene paints nothing.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  scene.paint(painter);
  return image;
}

Json renderDump(const RenderRequest& request, const BoardEntry& entry, const WidgetScene& scene) {
  Json dump = scene.dump();
  dump["style"] = std::string(rawValue(request.style));
  dump["family"] = std::string(rawValue(request.family));
  const auto link = entry.editURL(request.style);
  // Without a link the key is still written, as null, so readers of the dump can rely on it being
  // there.
  dump["link"] = link ? Json(*link) : Json(nullptr);
  return dump;
}

// Status 2 means the arguments were wrong and comes with the usage text; 1 means the entry, the
// image or a file failed; 0 means everything asked for was written.
int runRenderCommand(const QStringList& arguments, const SharedStore& store) {
  const auto parsed = parseRenderArguments(arguments);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "vosperine-widget render: %s\n%s", problem->c_str(), renderUsage);
    return 2;
  }
  const auto& request = std::get<RenderRequest>(parsed);
  const auto made = renderEntry(request, store);
  if (const auto* problem = std::get_if<std::string>(&made)) {
    std::fprintf(stderr, "vosperine-widget render: %s\n", problem->c_str());
    return 1;
  }
  const auto& entry = std::get<BoardEntry>(made);
  const QtTextMeasurer measurer;
  const WidgetScene scene = BoardWidgetView{request.family, entry, request.style}.render(measurer);
  // Encoded in memory first, so a failed encoding never touches the output file.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!sceneImage(scene, request.scale).save(&buffer, "PNG")) {
    reportUnwritten(request.output, "the image could not be made");
    return 1;
  }
  if (const auto reason = writeFile(request.output, png)) {
    reportUnwritten(request.output, *reason);
    return 1;
  }
  if (request.dump) {
    // Text that is not valid UTF-8 gets replacement characters here; the default handler would
    // throw. If writing the dump fails, the PNG written before it stays.
    const std::string text =
        renderDump(request, entry, scene).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (const auto reason = writeFile(*request.dump, QByteArray::fromStdString(text))) {
      reportUnwritten(*request.dump, *reason);
      return 1;
    }
  }
  return 0;
}

}  // namespace vosperine::widget
