#include "SimConfig.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace MXSIM {

namespace {

const std::set<std::string> kRoles = {"platform", "live", "search", "playback"};

// Ids may be written as strings or numbers; both compare as text.
bool ReadId(const Json::Value& object, const char* key, std::string& out) {
  const Json::Value& v = object[key];
  if (v.isString()) out = v.asString();
  else if (v.isIntegral()) out = v.asString();
  else return false;
  return !out.empty();
}

bool ReadString(const Json::Value& object, const char* key, std::string& out, std::string& error,
                const std::string& where) {
  const Json::Value& v = object[key];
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
  if (!v.isInt()) {
    error = where + ": \"" + key + "\" must be an integer";
    return false;
  }
  out = v.asInt();
  return true;
}

std::string ResolvePath(const std::string& folder, const std::string& path) {
  if (path.empty() || path[0] == '/' || folder.empty()) return path;
  return folder + "/" + path;
}

}  // namespace

bool SplitHostPort(const std::string& reference, std::string& host, int& port) {
  size_t colon = reference.rfind(':');
  if (colon == std::string::npos) return false;
  host = reference.substr(0, colon);
  port = std::atoi(reference.c_str() + colon + 1);
  return true;
}

const std::string* SimChannel::MediaFor(int streamCode) const {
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
  int maxFrame = static_cast<int>(kDefaultMaxFrameBytes);
  if (!ReadInt(root, "maxFrameBytes", maxFrame, error, "configuration")) return false;
  if (!ReadInt(root, "maxConnections", maxConnections, error, "configuration")) return false;
  if (maxFrame < 1024 || maxConnections < 1) {
    error = "configuration: \"maxFrameBytes\" must be at least 1024 and \"maxConnections\" at least 1";
    return false;
  }
  maxFrameBytes = static_cast<size_t>(maxFrame);

  const Json::Value& serverList = root["servers"];
  if (!serverList.isArray() || serverList.empty()) {
    error = "configuration: \"servers\" must be a non-empty array";
    return false;
  }
  std::set<std::string> names;
  for (const Json::Value& s : serverList) {
    SimServerDef def;
    std::string where = "server " + std::to_string(servers.size());
    if (!s.isObject() || !ReadId(s, "name", def.name)) {
      error = where + ": needs a \"name\"";
      return false;
    }
    where = "server " + def.name;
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
    if (def.advertise.empty()) def.advertise = def.host == "0.0.0.0" ? "127.0.0.1" : def.host;
    const Json::Value& roles = s["roles"];
    if (roles.isNull()) {
      def.roles = kRoles;
    } else if (roles.isArray()) {
      for (const Json::Value& r : roles) {
        if (!r.isString() || !kRoles.count(r.asString())) {
          error = where + ": unknown role (platform, live, search, playback)";
          return false;
        }
        def.roles.insert(r.asString());
      }
    } else {
      error = where + ": \"roles\" must be an array";
      return false;
    }
    servers.push_back(def);
  }

  auto checkReference = [&](const std::string& ref, const std::string& where) {
    std::string host;
    int port = 0;
    if (ref.empty() || SplitHostPort(ref, host, port) || names.count(ref)) return true;
    error = where + ": no server named \"" + ref + "\"";
    return false;
  };

  for (const char* list : {"devices", "products"}) {
    if (!root[list].isNull() && !root[list].isArray()) {
      error = std::string("configuration: \"") + list + "\" must be an array";
      return false;
    }
  }
  std::set<std::string> channelIds;
  for (const Json::Value& d : root["devices"]) {
    SimDevice device;
    if (!d.isObject() || !ReadId(d, "deviceId", device.deviceId)) {
      error = "device " + std::to_string(devices.size()) + ": needs a \"deviceId\"";
      return false;
    }
    std::string where = "device " + device.deviceId;
    if (FindDevice(device.deviceId)) {
      error = where + ": duplicate id";
      return false;
    }
    if (!ReadString(d, "liveServer", device.liveServer, error, where) ||
        !ReadString(d, "playbackServer", device.playbackServer, error, where) ||
        !ReadString(d, "turnServer", device.turnServer, error, where) ||
        !ReadString(d, "kboxMessage", device.kboxMessage, error, where))
      return false;
    if (!checkReference(device.liveServer, where) || !checkReference(device.playbackServer, where) ||
        !checkReference(device.turnServer, where))
      return false;
    if (!d["reply"].isNull()) {
      if (!d["reply"].isObject()) {
        error = where + ": \"reply\" must be an object";
        return false;
      }
      device.reply = d["reply"];
    }
    for (const Json::Value& c : d["channels"]) {
      SimChannel channel;
      channel.deviceId = device.deviceId;
      std::string cwhere = where + " channel " + std::to_string(device.channels.size());
      if (!c.isObject()) {
        error = cwhere + ": must be an object";
        return false;
      }
      ReadId(c, "channelId", channel.channelId);
      if (!ReadInt(c, "channelIndex", channel.channelIndex, error, cwhere) ||
          !ReadInt(c, "width", channel.width, error, cwhere) ||
          !ReadInt(c, "height", channel.height, error, cwhere) ||
          !ReadString(c, "audioCodec", channel.audioCodec, error, cwhere) ||
          !ReadInt(c, "audioMediaType", channel.audioMediaType, error, cwhere) ||
          !ReadString(c, "refuse", channel.refuse, error, cwhere) ||
          !ReadInt(c, "dropAfterFrames", channel.dropAfterFrames, error, cwhere) ||
          !ReadInt(c, "holdAfterFrames", channel.holdAfterFrames, error, cwhere) ||
          !ReadInt(c, "phaseMs", channel.phaseMs, error, cwhere) ||
          !ReadInt(c, "positionOffset", channel.positionOffset, error, cwhere))
        return false;
      if (!channel.channelId.empty() && !channelIds.insert(channel.channelId).second) {
        error = cwhere + ": duplicate channelId " + channel.channelId;
        return false;
      }
      if ([&] {
            for (const SimChannel& other : device.channels)
              if (other.channelIndex == channel.channelIndex) return true;
            return false;
          }()) {
        error = cwhere + ": duplicate channelIndex";
        return false;
      }
      if (!c["fps"].isNull()) {
        if (!c["fps"].isNumeric() || c["fps"].asDouble() <= 0 || c["fps"].asDouble() > 1000) {
          error = cwhere + ": \"fps\" must be a number in (0, 1000]";
          return false;
        }
        channel.fps = c["fps"].asDouble();
      }
      if (!c["stall"].isNull()) {
        if (!c["stall"].isBool()) {
          error = cwhere + ": \"stall\" must be true or false";
          return false;
        }
        channel.stall = c["stall"].asBool();
      }
      const Json::Value& media = c["media"];
      if (media.isString()) {
        channel.media[0] = ResolvePath(folder, media.asString());
      } else if (media.isObject()) {
        for (const std::string& code : media.getMemberNames()) {
          if (!media[code].isString()) {
            error = cwhere + ": \"media\" values must be file names";
            return false;
          }
          channel.media[std::atoi(code.c_str())] = ResolvePath(folder, media[code].asString());
        }
      } else if (!media.isNull()) {
        error = cwhere + ": \"media\" must be a file name or an object of stream code to file name";
        return false;
      }
      if (!ReadString(c, "playbackMedia", channel.playbackMedia, error, cwhere)) return false;
      if (!ReadString(c, "audio", channel.audio, error, cwhere)) return false;
      if (!channel.audio.empty()) channel.audio = ResolvePath(folder, channel.audio);
      if (!channel.playbackMedia.empty()) channel.playbackMedia = ResolvePath(folder, channel.playbackMedia);
      if (!c["records"].isNull()) {
        if (!c["records"].isArray()) {
          error = cwhere + ": \"records\" must be an array";
          return false;
        }
        channel.records = c["records"];
      }
      device.channels.push_back(channel);
    }
    devices.push_back(device);
  }

  for (const Json::Value& p : root["products"]) {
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
    if (!ReadString(p, "server", product.server, error, where) ||
        !ReadString(p, "outServer", product.outServer, error, where) ||
        !checkReference(product.server, where) || !checkReference(product.outServer, where))
      return false;
    if (!p["reply"].isNull()) {
      if (!p["reply"].isObject()) {
        error = where + ": \"reply\" must be an object";
        return false;
      }
      product.reply = p["reply"];
    }
    if (!p["replyRoot"].isNull()) {
      if (!p["replyRoot"].isObject()) {
        error = where + ": \"replyRoot\" must be an object";
        return false;
      }
      product.replyRoot = p["replyRoot"];
    }
    if (!p["devices"].isNull()) {
      if (!p["devices"].isArray()) {
        error = where + ": \"devices\" must be an array";
        return false;
      }
      product.devices = p["devices"];
    }
    products.push_back(product);
  }
  return true;
}

const SimDevice* CSimConfig::FindDevice(const std::string& deviceId) const {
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
  for (const SimServerDef& s : servers)
    if (s.roles.count(role)) return s.name;
  return "";
}

}  // namespace MXSIM
