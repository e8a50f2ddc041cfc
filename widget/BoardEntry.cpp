/*
 * Decides which note of a snapshot is featured, shortens names and ages for display, and builds
 * the entries that stand in before a timeline exists. editURL and selectedHeaderIndex both ask
 * featuredNote, so the link and the marked chip follow the same note. shortAge and ageChangeDates
 * must keep the same steps of 60, 3600 and 86400 seconds, or labels would go stale between two
 * dates. The first note of a snapshot is taken as the newest; nothing here sorts.
 */
#include "widget/BoardEntry.h"

#include <algorithm>
#include <cmath>

#include "core/Text.h"
#include "core/Uri.h"

namespace vosperine::widget {

namespace {

// RFC 3986's unreserved characters, the only ones an author name keeps unescaped in a link.
bool isUnreserved(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'-' ||
         c == U'.' || c == U'_' || c == U'~';
}

}  // namespace

std::optional<std::string> BoardEntry::editURL(BoardStyle style) const {
  std::string text = "vosperine://edit";
  if (board) {
    text += "?board=" + board->id.text();
    if (style == BoardStyle::single) {
      // A board without notes has no author to name, so the link then ends after the board's id.
      if (const auto note = featuredNote(snapshot, selection))
        text += "&author=" + percentEncode(note->author, isUnreserved);
    }
  }
  if (!splitUri(text)) return std::nullopt;
  return text;
}

std::optional<BoardNote> featuredNote(const BoardSnapshot& snapshot, const BoardSelection& selection) {
  if (!selection.author.empty()) {
    const auto chosen = std::find_if(snapshot.notes.begin(), snapshot.notes.end(), [&](const BoardNote& note) {
      return textEquals(note.author, selection.author);
    });
    if (chosen != snapshot.notes.end()) {
      // A note newer than the choice takes over, so a widget never hides what was just posted.
      if (selection.at && snapshot.notes.front().at > *selection.at) return snapshot.notes.front();
      // Also reached when the choice has no time or the newest note is exactly as old as the
      // choice: a note must be strictly newer to take over.
      return *chosen;
    }
  }
  if (snapshot.notes.empty()) return std::nullopt;
  return snapshot.notes.front();
}

std::string shortAge(Date date, Date now) {
  const double age = now.secondsSince(date);
  if (!(age >= 60)) return "now";  // also negative ages and NaN
  if (age < 3600) return std::to_string(static_cast<long long>(age / 60)) + "m";
  if (age < 86400) return std::to_string(static_cast<long long>(age / 3600)) + "h";
  // Infinity passes the comparisons above, and converting it to an integer would be undefined.
  if (!std::isfinite(age)) return "now";
  return std::to_string(static_cast<long long>(age / 86400)) + "d";
}

std::vector<Date> ageChangeDates(Date date, Date now, int count) {
  std::vector<Date> dates;
  if (count < 1) return dates;
  double c = now.secondsSince(date);
  // A future date starts from 0, so the first change is 60 s after the date itself, when the label
  // turns from now to 1m.
  if (!(c >= 0) || !std::isfinite(c)) c = 0;
  dates.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const double step = c < 3600 ? 60 : c < 86400 ? 3600 : 86400;
    // Adding 1 after the floor moves on even from an exact boundary, so the dates rise strictly.
    // From an age of 3570 s the next is 3600 (59m becomes 1h), then, with the hour step, 7200
    // (2h).
    c = (std::floor(c / step) + 1) * step;
    dates.push_back(date.addingSeconds(c));
  }
  return dates;
}

std::string shortName(std::string_view name, int limit) {
  std::string_view taken = name;
  const auto start = name.find_first_not_of(' ');
  if (start != std::string_view::npos) {
    const auto end = name.find(' ', start);
    taken = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  }
  // Leaves one place for the ellipsis but keeps at least one character: with limit 8, Bartholomew
  // becomes Barthol and the ellipsis. A name cut at limit 1 or less is one character plus the
  // ellipsis.
  const auto cutAt = static_cast<std::size_t>(std::max(limit - 1, 1));
  // Printable ASCII is one character a byte: no need to ask the Unicode rules (the widgets shorten every author's
  // name on every drawing).
  if (std::all_of(taken.begin(), taken.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) {
    if (limit >= 0 && taken.size() <= static_cast<std::size_t>(limit)) return std::string(taken);
    return std::string(taken.substr(0, cutAt)) + "\u2026";
  }
  const auto characters = graphemeClusters(taken);
  if (limit < 0 || characters.size() > static_cast<std::size_t>(limit)) {
    return prefixCharacters(taken, cutAt) + "\u2026";
  }
  return std::string(taken);
}

std::vector<std::string> headerAuthors(const BoardSnapshot& snapshot) {
  std::vector<std::string> authors{""};
  for (const auto& note : snapshot.notes) authors.push_back(note.author);
  return authors;
}

int selectedHeaderIndex(const BoardSelection& selection, const BoardSnapshot& snapshot) {
  if (selection.author.empty()) return 0;
  const auto featured = featuredNote(snapshot, selection);
  // When a newer note by somebody else has taken over, the mark goes back to 0 (Latest) although
  // the selection still names its author.
  if (!featured || !textEquals(featured->author, selection.author)) return 0;
  const auto authors = headerAuthors(snapshot);
  for (std::size_t i = 0; i < authors.size(); ++i)
    if (textEquals(authors[i], selection.author)) return static_cast<int>(i);
  return 0;
}

BoardSnapshot emptySnapshot(std::optional<Uuid> board) {
  BoardSnapshot snapshot;
  snapshot.board = board;
  return snapshot;
}

std::vector<BoardNote> sampleNotes(Date now) {
  struct Sample {
    const char* author;
    const char* text;
    double age;
  };
  // The ages must rise down the table, because the first note counts as the newest. shortAge shows
  // them as 2m, 12m, 1h, 3h and 1d.
  static constexpr Sample samples[] = {
      {"Tobiah", "Beers at five, meet downstairs \U0001F37A", 120},
      {"Nell", "on my way", 720},
      {"Ivo", "Who took the big pot? I need it on Saturday \U0001F372", 3900},
      {"J\u00F6rg", "Keys are under the mat until Sunday", 11000},
      {"L\u00E9ona", "Plants watered. The basil is not going to make it", 90000},
  };
  std::vector<BoardNote> notes;
  for (const auto& sample : samples) {
    BoardNote note;
    note.author = sample.author;
    note.text = sample.text;
    note.at = now.addingSeconds(-sample.age);
    notes.push_back(std::move(note));
  }
  return notes;
}

BoardEntry placeholderEntry(Date now) {
  BoardEntry entry;
  entry.date = now;
  entry.snapshot = emptySnapshot();
  entry.snapshot.notes = sampleNotes(now);
  entry.snapshot.syncedAt = now;
  entry.snapshot.live = true;
  entry.selection = BoardSelection::empty();
  return entry;
}

BoardEntry loadingEntry(Date now, std::optional<BoardConfig> board, BoardSnapshot snapshot, BoardSelection selection,
                        std::string serverHost) {
  BoardEntry entry;
  entry.date = now;
  if (board) snapshot.board = board->id;
  entry.board = std::move(board);
  entry.snapshot = std::move(snapshot);
  entry.selection = std::move(selection);
  // Set even when the host is empty: a present value is what marks the entry as loading.
  entry.loadingFrom = std::move(serverHost);
  return entry;
}

}  // namespace vosperine::widget
