#pragma once
// `vosperine-widget render`: draws one widget of any kind and size to a PNG, with a dump of its laid-out boxes, from
// a board's stored snapshot, a JSON snapshot file or the placeholder notes. For tests and for a person to look at.
#include <QImage>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <variant>

#include "core/Json.h"
#include "widget/BoardEntry.h"
#include "widget/BoardStyle.h"
#include "widget/PlacedWidget.h"
#include "widget/WidgetScene.h"

namespace vosperine {
class SharedStore;
}

namespace vosperine::widget {

struct RenderRequest {
  BoardStyle style = BoardStyle::single;
  WidgetFamily family = WidgetFamily::small;
  // Where the entry comes from: a stored board (its UUID text), a snapshot file, or the placeholder when neither.
  std::optional<std::string> board;
  std::optional<QString> snapshotFile;
  std::optional<std::string> author;  // a chosen author (as the chips choose), for the single style
  std::optional<double> date;         // the entry's date, seconds since 1970; now when absent
  QString output;                     // the PNG
  std::optional<QString> dump;        // the layout as JSON
  double scale = 2;                   // device pixels per logical pixel of the PNG
};

inline constexpr const char* renderUsage =
    "usage: vosperine-widget render --style single|split|feed --family small|medium|large\n"
    "         [--board UUID | --snapshot FILE.json] [--author NAME] [--date SECONDS-SINCE-1970]\n"
    "         --out FILE.png [--dump FILE.json] [--scale N]\n"
    "Draws one widget: from a stored board's snapshot, from a snapshot file (a board snapshot as JSON), or from\n"
    "the placeholder notes when neither is given. The dump lists every drawn box and text line.\n";

// The request the arguments (after "render") describe, or a text saying what is wrong with them.
std::variant<RenderRequest, std::string> parseRenderArguments(const QStringList& arguments);

// The entry the request draws; a text saying what is wrong when the board or the file cannot be used.
std::variant<BoardEntry, std::string> renderEntry(const RenderRequest& request, const SharedStore& store);

// The scene painted on a transparent image of the family's size times `scale`.
QImage sceneImage(const WidgetScene& scene, double scale);

// The dump with what was drawn: style, family, the entry's link, and the scene.
Json renderDump(const RenderRequest& request, const BoardEntry& entry, const WidgetScene& scene);

// Runs the command; returns the exit status, writing problems to standard error.
int runRenderCommand(const QStringList& arguments, const SharedStore& store);

}  // namespace vosperine::widget
