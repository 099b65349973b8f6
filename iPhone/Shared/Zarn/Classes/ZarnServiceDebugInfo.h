#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNSERVICEDEBUGINFO_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNSERVICEDEBUGINFO_H_

#include "platform/foundation/value.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"

// The engine's debug records as dictionaries for the log and the extension
// host. Keys are the records' field names. Texts that are not valid UTF-8
// leave their key out; durations become seconds; most fields appear only when
// the record has them (each function says which always appear).

// "tundra_config", "cancelled", "reconnector", "auth", "egress", "session".
platform::Value::Dictionary ZarnTundraDebugInfoToNSDictionary(
    const privacy::tundra::TundraDebugInfo& debug_info);

// Every exported field, absent ones with their record defaults; the API key
// is a credential and never exported. "datapath_protocol" is a name
// ("Default", "IPSec", "Bridge", "IKE").
platform::Value::Dictionary ZarnTundraConfigToNSDictionary(
    const privacy::tundra::TundraConfig& config);

platform::Value::Dictionary ZarnReconnectorConfigToNSDictionary(
    const privacy::tundra::ReconnectorConfig& config);
platform::Value::Dictionary ZarnReconnectorDebugInfoToNSDictionary(
    const privacy::tundra::ReconnectorDebugInfo& debug_info);
// "latency" always appears, possibly empty.
platform::Value::Dictionary ZarnAuthDebugInfoToNSDictionary(
    const privacy::tundra::AuthDebugInfo& debug_info);
platform::Value::Dictionary ZarnEgressDebugInfoToNSDictionary(
    const privacy::tundra::EgressDebugInfo& debug_info);
platform::Value::Dictionary ZarnSessionDebugInfoToNSDictionary(
    const privacy::tundra::SessionDebugInfo& debug_info);
// The health-check results are not exported.
platform::Value::Dictionary ZarnDatapathDebugInfoToNSDictionary(
    const privacy::tundra::DatapathDebugInfo& debug_info);
platform::Value::Dictionary ZarnPacketPipeDebugInfoToNSDictionary(
    const privacy::tundra::PacketPipeDebugInfo& debug_info);
// "network_type" is "WIFI", "CELLULAR" or "UNKNOWN" (Ethernet included);
// "address_family" is "V4", "V6" or "V4V6", and left out for other values.
platform::Value::Dictionary ZarnNetworkInfoToNSDictionary(
    const privacy::tundra::NetworkInfo& network_info);

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNSERVICEDEBUGINFO_H_
