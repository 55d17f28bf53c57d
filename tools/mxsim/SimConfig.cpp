/*
 * Loads the simulator's JSON configuration into servers, devices with their channels, and
 * products, checking each value's type and stopping at the first problem with an error that says
 * where it is. Load reads the file and passes its folder to LoadText. LoadText reads the limits,
 * then the servers, then the devices and products. Servers must come first because device and
 * product server references are checked against their names. Relative media paths are joined to
 * the configuration's folder, and the Find methods and FirstServerWithRole search linearly in
 * configuration order.
 */
#include "SimConfig.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace MXSIM {

namespace {

// The default set for a server without "roles", and the only names a "roles" array may contain.
const std::set<std::string> kRoles = {"platform", "live", "search", "playback"};

// Ids may be written as strings or numbers; both compare as text.
bool ReadId(const Json::Value& object, const char* key, std::string& out) {
  // Both forms become text, so 42 and "42" name the same id; an empty string counts as missing.
  const Json::Value& v = object[key];
  if (v.isString()) out = v.asString();
  else if (v.isIntegral()) out = v.asString();
  else return false;
  return !out.empty();
}

bool ReadString(const Json::Value& object, const char* key, std::string& out, std::string& error,
                const std::string& where) {
  const Json::Value& v = object[key];
  // An absent or null member leaves `out` as it was, so the field keeps its default.
  if (v.isNull()) return true;
  if (!v.isString()) {
    error = where + ": \"" + key + "\" must be a string";
    return false;
  }
  out = v.asString();
  return true;
}

bool ReadInt(const Json::Value& object, const char* key, int& out, std::string& error,
             const std::string& where) {
  const Json::Value& v = object[key];
  if (v.isNull()) return true;
  // isInt rejects numbers outside the int range as well as values that are not numbers.
  if (!v.isInt()) {
    error = where + ": \"" + key + "\" must be an integer";
    return false;
  }
  out = v.asInt();
  return true;
}

std::string ResolvePath(const std::string& folder, const std::string& path) {
  // Empty and absolute paths stay as given; a relative one is joined to the folder: "/etc/sim" and
  // "clip.h264" give "/etc/sim/clip.h264".
  if (path.empty() || path[0] == '/' || folder.empty()) return path;
  return folder + "/" + path;
}

// An optional member taken whole when `is` holds for it; `what` names the kind wanted in
// the error ("an object").
bool ReadJson(const Json::Value& object, const char* key, bool (Json::Value::*is)() const, const char* what,
              Json::Value& out, std::string& error, const std::string& where) {
  const Json::Value& v = object[key];
  if (v.isNull()) return true;
  // `is` is a Json::Value predicate such as isArray, called on the member through a
  // member-function pointer.
  if (!(v.*is)()) {
    error = where + ": \"" + key + "\" must be " + what;
    return false;
  }
  out = v;
  return true;
}

// "roles": absent for every role, else an array of known role names.
bool ReadRoles(const Json::Value& roles, std::set<std::string>& out, std::string& error, const std::string& where) {
  if (roles.isNull()) {
    // An absent list grants every role; an empty array grants none.
    out = kRoles;
    return true;
  }
  if (!roles.isArray()) {
    error = where + ": \"roles\" must be an array";
    return false;
  }
  for (const Json::Value& r : roles) {
    if (!r.isString() || !kRoles.count(r.asString())) {
      error = where + ": unknown role (platform, live, search, playback)";
      return false;
    }
    out.insert(r.asString());
  }
  return true;
}

// "media": one file for every stream code, or an object of stream code to file.
bool ReadMedia(const Json::Value& media, const std::string& folder, std::map<int, std::string>& out,
               std::string& error, const std::string& where) {
  if (media.isString()) {
    // A single file is stored under code 0, which MediaFor falls back to for any code.
    out[0] = ResolvePath(folder, media.asString());
  } else if (media.isObject()) {
    for (const std::string& code : media.getMemberNames()) {
      if (!media[code].isString()) {
        error = where + ": \"media\" values must be file names";
        return false;
      }
      // Keys go through atoi, so "1" maps to 1 and a key that is not a number maps to 0.
      out[std::atoi(code.c_str())] = ResolvePath(folder, media[code].asString());
    }
  } else if (!media.isNull()) {
    error = where + ": \"media\" must be a file name or an object of stream code to file name";
    return false;
  }
  return true;
}

// One channel; its id and index must differ from those of `siblings` (the device's
// channels so far) and its id from every channel's (`channelIds`, which it joins).
bool ReadChannel(const Json::Value& c, const std::string& folder, const std::vector<SimChannel>& siblings,
                 std::set<std::string>& channelIds, SimChannel& channel, std::string& error,
                 const std::string& where) {
  if (!c.isObject()) {
    error = where + ": must be an object";
    return false;
  }
  // channelId is optional, so ReadId's result is ignored here; a channel without an id keeps an
  // empty one.
  ReadId(c, "channelId", channel.channelId);
  if (!ReadInt(c, "channelIndex", channel.channelIndex, error, where) ||
      !ReadInt(c, "width", channel.width, error, where) || !ReadInt(c, "height", channel.height, error, where) ||
      !ReadString(c, "audioCodec", channel.audioCodec, error, where) ||
      !ReadInt(c, "audioMediaType", channel.audioMediaType, error, where) ||
      !ReadString(c, "refuse", channel.refuse, error, where) ||
      !ReadInt(c, "dropAfterFrames", channel.dropAfterFrames, error, where) ||
      !ReadInt(c, "holdAfterFrames", channel.holdAfterFrames, error, where) ||
      !ReadInt(c, "pauseAfterFrames", channel.pauseAfterFrames, error, where) ||
      !ReadInt(c, "pauseMs", channel.pauseMs, error, where) ||
      !ReadInt(c, "phaseMs", channel.phaseMs, error, where) ||
      !ReadInt(c, "positionOffset", channel.positionOffset, error, where))
    return false;
  // Only non-empty ids are checked for uniqueness, and the check covers the whole configuration
  // because channelIds is shared by every device.
  if (!channel.channelId.empty() && !channelIds.insert(channel.channelId).second) {
    error = where + ": duplicate channelId " + channel.channelId;
    return false;
  }
  for (const SimChannel& other : siblings) {
    // Indexes need only be unique within one device. Two channels that both omit channelIndex keep
    // the same default value and therefore clash.
    if (other.channelIndex == channel.channelIndex) {
      error = where + ": duplicate channelIndex";
      return false;
    }
  }
  const Json::Value& fps = c["fps"];
  if (!fps.isNull()) {
    // Zero, negative values, values above 1000 and non-numbers are all rejected.
    if (!fps.isNumeric() || fps.asDouble() <= 0 || fps.asDouble() > 1000) {
      error = where + ": \"fps\" must be a number in (0, 1000]";
      return false;
    }
    channel.fps = fps.asDouble();
  }
  Json::Value stall;
  // stall is read into a local Json::Value first because the channel member is a plain bool.
  if (!ReadJson(c, "stall", &Json::Value::isBool, "true or false", stall, error, where)) return false;
  if (stall.isBool()) channel.stall = stall.asBool();
  if (!ReadMedia(c["media"], folder, channel.media, error, where) ||
      !ReadString(c, "playbackMedia", channel.playbackMedia, error, where) ||
      !ReadString(c, "audio", channel.audio, error, where) ||
      !ReadJson(c, "records", &Json::Value::isArray, "an array", channel.records, error, where))
    return false;
  // ReadMedia already joined the "media" paths; these two are joined once they are read, and stay
  // empty when absent.
  channel.audio = ResolvePath(folder, channel.audio);
  channel.playbackMedia = ResolvePath(folder, channel.playbackMedia);
  return true;
}

}  // namespace

bool SplitHostPort(const std::string& reference, std::string& host, int& port) {
  // The last colon splits the reference, so "::1:80" gives host "::1" and port 80. A reference
  // without a colon is not an address, and a port that is not a number becomes 0 through atoi.
  size_t colon = reference.rfind(':');
  if (colon == std::string::npos) return false;
  host = reference.substr(0, colon);
  port = std::atoi(reference.c_str() + colon + 1);
  return true;
}

const std::string* SimChannel::MediaFor(int streamCode) const {
  // Falls back from the exact code to code 0 and then to the lowest code present: for media with
  // codes {1, 2}, a request for 3 returns code 1's file. It returns nullptr only when the map is
  // empty.
  auto it = media.find(streamCode);
  if (it == media.end()) it = media.find(0);
  if (it == media.end()) it = media.begin();
  return it == media.end() ? nullptr : &it->second;
}

bool CSimConfig::Load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  size_t slash = path.rfind('/');
  // "sim.json" gives the folder "."; "/sim.json" gives an empty prefix, which becomes "/".
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  if (folder.empty()) folder = "/";
  return LoadText(text.str(), folder, error);
}

bool CSimConfig::LoadText(const std::string& text, const std::string& folder, std::string& error) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  Json::Value root;
  std::string parseErrors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &parseErrors)) {
    error = "configuration is not JSON: " + parseErrors;
    return false;
  }
  if (!root.isObject()) {
    error = "configuration must be a JSON object";
    return false;
  }
  // The value is read as an int and range-checked before conversion, so a negative value never
  // reaches the size_t member.
  int maxFrame = static_cast<int>(kDefaultMaxFrameBytes);
  if (!ReadInt(root, "maxFrameBytes", maxFrame, error, "configuration")) return false;
  // An absent "maxConnections" keeps the member's current value.
  if (!ReadInt(root, "maxConnections", maxConnections, error, "configuration")) return false;
  if (maxFrame < 1024 || maxConnections < 1) {
    error = "configuration: \"maxFrameBytes\" must be at least 1024 and \"maxConnections\" at least 1";
    return false;
  }
  maxFrameBytes = static_cast<size_t>(maxFrame);
  // Servers load before devices and products because CheckReference looks up references among
  // them.
  if (!LoadServers(root["servers"], error)) return false;
  for (const char* list : {"devices", "products"}) {
    // An absent list is allowed and loads nothing, because iterating a null Json::Value visits no
    // elements.
    if (!root[list].isNull() && !root[list].isArray()) {
      error = std::string("configuration: \"") + list + "\" must be an array";
      return false;
    }
  }
  return LoadDevices(root["devices"], folder, error) && LoadProducts(root["products"], error);
}

bool CSimConfig::LoadServers(const Json::Value& serverList, std::string& error) {
  if (!serverList.isArray() || serverList.empty()) {
    error = "configuration: \"servers\" must be a non-empty array";
    return false;
  }
  std::set<std::string> names;
  for (const Json::Value& s : serverList) {
    SimServerDef def;
    // Until the name has been read, errors identify the server by its position in the list.
    std::string where = "server " + std::to_string(servers.size());
    if (!s.isObject() || !ReadId(s, "name", def.name)) {
      error = where + ": needs a \"name\"";
      return false;
    }
    where = "server " + def.name;
    // A name containing ':' would be read as a host:port reference by SplitHostPort.
    if (def.name.find(':') != std::string::npos || !names.insert(def.name).second) {
      error = where + ": names must be unique and contain no ':'";
      return false;
    }
    if (!ReadString(s, "host", def.host, error, where) ||
        !ReadString(s, "advertise", def.advertise, error, where) ||
        !ReadInt(s, "port", def.port, error, where))
      return false;
    if (def.port < 0 || def.port > 65535) {
      error = where + ": \"port\" out of range";
      return false;
    }
    // A server bound to every interface advertises the loopback address unless "advertise" gives
    // another.
    if (def.advertise.empty()) def.advertise = def.host == "0.0.0.0" ? "127.0.0.1" : def.host;
    if (!ReadRoles(s["roles"], def.roles, error, where)) return false;
    servers.push_back(def);
  }
  return true;
}

bool CSimConfig::CheckReference(const std::string& ref, std::string& error, const std::string& where) const {
  std::string host;
  int port = 0;
  // A reference containing a colon is accepted as host:port without further checks; an empty one
  // means the role's default server.
  if (ref.empty() || SplitHostPort(ref, host, port)) return true;
  for (const SimServerDef& server : servers)
    if (server.name == ref) return true;
  error = where + ": no server named \"" + ref + "\"";
  return false;
}

bool CSimConfig::LoadDevices(const Json::Value& list, const std::string& folder, std::string& error) {
  // Shared across all devices, so channel ids are unique in the whole configuration.
  std::set<std::string> channelIds;
  for (const Json::Value& d : list) {
    SimDevice device;
    if (!d.isObject() || !ReadId(d, "deviceId", device.deviceId)) {
      error = "device " + std::to_string(devices.size()) + ": needs a \"deviceId\"";
      return false;
    }
    std::string where = "device " + device.deviceId;
    // FindDevice searches only the devices loaded so far, which is enough to catch a repeated id.
    if (FindDevice(device.deviceId)) {
      error = where + ": duplicate id";
      return false;
    }
    if (!ReadString(d, "liveServer", device.liveServer, error, where) ||
        !ReadString(d, "playbackServer", device.playbackServer, error, where) ||
        !ReadString(d, "turnServer", device.turnServer, error, where) ||
        !ReadString(d, "kboxMessage", device.kboxMessage, error, where) ||
        !CheckReference(device.liveServer, error, where) || !CheckReference(device.playbackServer, error, where) ||
        !CheckReference(device.turnServer, error, where) ||
        !ReadJson(d, "reply", &Json::Value::isObject, "an object", device.reply, error, where))
      return false;
    // An absent "channels" member gives a device with no channels.
    for (const Json::Value& c : d["channels"]) {
      SimChannel channel;
      channel.deviceId = device.deviceId;
      std::string cwhere = where + " channel " + std::to_string(device.channels.size());
      if (!ReadChannel(c, folder, device.channels, channelIds, channel, error, cwhere)) return false;
      // The channel is appended only after ReadChannel has compared it with the earlier ones.
      device.channels.push_back(channel);
    }
    devices.push_back(device);
  }
  return true;
}

bool CSimConfig::LoadProducts(const Json::Value& list, std::string& error) {
  for (const Json::Value& p : list) {
    SimProduct product;
    if (!p.isObject() || !ReadId(p, "productId", product.productId)) {
      error = "product " + std::to_string(products.size()) + ": needs a \"productId\"";
      return false;
    }
    std::string where = "product " + product.productId;
    if (FindProduct(product.productId)) {
      error = where + ": duplicate id";
      return false;
    }
    // Product server references are checked against the servers in the same way as device
    // references.
    if (!ReadString(p, "server", product.server, error, where) ||
        !ReadString(p, "outServer", product.outServer, error, where) ||
        !CheckReference(product.server, error, where) || !CheckReference(product.outServer, error, where) ||
        !ReadJson(p, "reply", &Json::Value::isObject, "an object", product.reply, error, where) ||
        !ReadJson(p, "replyRoot", &Json::Value::isObject, "an object", product.replyRoot, error, where) ||
        !ReadJson(p, "devices", &Json::Value::isArray, "an array", product.devices, error, where))
      return false;
    products.push_back(product);
  }
  return true;
}

const SimDevice* CSimConfig::FindDevice(const std::string& deviceId) const {
  // The Find methods return pointers into the vectors, which stay valid only while nothing is
  // appended to them.
  for (const SimDevice& d : devices)
    if (d.deviceId == deviceId) return &d;
  return nullptr;
}

const SimChannel* CSimConfig::FindChannel(const std::string& deviceId, int channelIndex) const {
  const SimDevice* device = FindDevice(deviceId);
  if (!device) return nullptr;
  for (const SimChannel& c : device->channels)
    if (c.channelIndex == channelIndex) return &c;
  return nullptr;
}

const SimChannel* CSimConfig::FindChannelById(const std::string& channelId) const {
  // Channels without an id hold an empty one, so an empty query must not match them.
  if (channelId.empty()) return nullptr;
  for (const SimDevice& d : devices)
    for (const SimChannel& c : d.channels)
      if (c.channelId == channelId) return &c;
  return nullptr;
}

const SimProduct* CSimConfig::FindProduct(const std::string& productId) const {
  for (const SimProduct& p : products)
    if (p.productId == productId) return &p;
  return nullptr;
}

std::string CSimConfig::FirstServerWithRole(const std::string& role) const {
  // Servers are tried in configuration order; the result is "" when no server has the role.
  for (const SimServerDef& s : servers)
    if (s.roles.count(role)) return s.name;
  return "";
}

}  // namespace MXSIM
