#pragma once
// The live event streams of /api/events: every open page's stream, the events
// published to all of them, and what a page that (re)connects is sent first.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/message.hpp"

namespace server {

class EventStreams {
 public:
  // Ids start at firstId (the start time in milliseconds keeps them growing across
  // restarts, so that a page's Last-Event-ID from before one is never taken for a
  // recent one).
  EventStreams(std::size_t maxStreams, std::uint64_t firstId);

  // Takes a place for a new stream; false when maxStreams are taken.
  bool Reserve();
  // The stream of a reserved place has opened. It is sent the events after
  // lastEventId when those are all still kept (of the state kinds, only the last of
  // each), else the latest event of each state kind.
  void Attach(std::shared_ptr<httpd::StreamSink> s, std::optional<std::uint64_t> lastEventId);
  // The stream of a reserved place has ended (or never opened); its place is free.
  void Release(const httpd::StreamSink* s);
  // Streams open or reserved.
  std::size_t Count() const;

  // Sends an event to every stream and keeps it for those that reconnect. data is
  // the event's text (JSON; a line feed in it is sent as a second data line).
  // Kinds named as state kinds by isState are whole states: a later one replaces an
  // earlier one, and "status" and "statusError" replace each other.
  void Publish(std::string_view kind, std::string_view data);
  // The same, unless the latest event of that kind was published with the same key
  // (what of the data counts as a change).
  void PublishIfChanged(std::string_view kind, std::string_view data, std::string_view key);

  // The wire form of one event: "id: …\nevent: …\ndata: …\n\n".
  static std::string Format(std::uint64_t id, std::string_view kind, std::string_view data);

 private:
  struct Event {
    std::uint64_t Id = 0;
    std::string Kind;
    std::string Key;  // PublishIfChanged's key; empty for Publish
    std::shared_ptr<const std::string> Wire;
  };
  // The kind a state event replaces: "status" for "statusError" too; empty for a
  // kind that is not a state (each event counts, like "history").
  static std::string stateSlot(std::string_view kind);
  void publishLocked(std::string_view kind, std::string_view data, std::string_view key);

  const std::size_t max_;
  mutable std::mutex mu_;  // guards everything below; a sink's Send never waits
  std::uint64_t nextId_;
  std::size_t places_ = 0;  // reserved, attached or not
  std::vector<std::shared_ptr<httpd::StreamSink>> sinks_;
  std::uint64_t forgotten_;              // the newest event no longer kept; ids below it are unknown
  std::deque<Event> recent_;             // the last events that are not states, oldest first
  std::map<std::string, Event> latest_;  // the last state of each kind, by state slot
};

}  // namespace server
