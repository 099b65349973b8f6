// The schemas as registered at start-up: every file by its path with its
// syntax, package and imports; the annotation extensions; and the options, JSON
// names, reserved numbers and declaration order they carry.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "anonymous_tokens/proto/anonymous_tokens.pb.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "logs/proto/logs_annotations/logs_annotations.pb.h"
#include "logs/proto/logs_annotations/rewrite_annotations.pb.h"
#include "privacy/net/attestation/proto/attestation.pb.h"
#include "privacy/net/common/proto/auth_and_sign.pb.h"
#include "privacy/net/common/proto/get_initial_data.pb.h"
#include "privacy/net/common/proto/public_metadata.pb.h"
#include "privacy/net/common/proto/zarn_options.pb.h"
#include "privacy/net/common/proto/zarn_status.pb.h"
#include "privacy/net/halvane/rpc/halvane.pb.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "storage/datapol/annotations/proto/semantic_annotations.pb.h"

namespace privacy::tundra {
namespace {

namespace at = ::private_membership::anonymous_tokens;
using ::google::protobuf::Descriptor;
using ::google::protobuf::DescriptorPool;
using ::google::protobuf::FieldDescriptor;
using ::google::protobuf::FileDescriptor;
using ::google::protobuf::Message;

// The generated pool holds the descriptors of every generated schema linked into the binary. The
// includes above make sure these files are linked. The reference stays valid for the whole
// program.
const DescriptorPool& Pool() { return *DescriptorPool::generated_pool(); }

// Expected registration facts for one schema file. The imports are compared as a set, so their
// order here does not matter.
struct SchemaFile {
  std::string path;
  FileDescriptor::Syntax syntax;
  std::string package;
  std::vector<std::string> imports;
};

constexpr auto kProto2 = FileDescriptor::SYNTAX_PROTO2;
constexpr auto kProto3 = FileDescriptor::SYNTAX_PROTO3;
// These shared paths are reused both as schema entries and as imports of other entries, so every
// spelling must match the registered name.
const char kDescriptorProto[] = "google/protobuf/descriptor.proto";
const char kDuration[] = "google/protobuf/duration.proto";
const char kTimestamp[] = "google/protobuf/timestamp.proto";
const char kRetention[] =
    "storage/datapol/annotations/proto/retention_annotations.proto";
const char kSemantic[] =
    "storage/datapol/annotations/proto/semantic_annotations.proto";
const char kLogs[] = "logs/proto/logs_annotations/logs_annotations.proto";
const char kRewrite[] = "logs/proto/logs_annotations/rewrite_annotations.proto";
const char kAnonymousTokens[] = "anonymous_tokens/proto/anonymous_tokens.proto";
const char kAttestation[] = "privacy/net/attestation/proto/attestation.proto";
const char kPublicMetadata[] = "privacy/net/common/proto/public_metadata.proto";

// The list is built once on first call and never destroyed, so it stays valid for every test at
// any point of the run.
const std::vector<SchemaFile>& SchemaFiles() {
  static const auto* files = new std::vector<SchemaFile>{
      {kRetention, kProto2, "datapol", {}},
      {kSemantic, kProto2, "datapol", {kDescriptorProto, kRetention}},
      {kLogs, kProto2, "logs_proto", {kDescriptorProto}},
      {kRewrite, kProto2, "rewrite_annotations", {kDescriptorProto, kLogs}},
      {kAnonymousTokens,
       kProto3,
       "private_membership.anonymous_tokens",
       {kTimestamp, kRewrite}},
      {"privacy/net/common/proto/zarn_status.proto",
       kProto3,
       "privacy.zarn",
       {}},
      {"privacy/net/common/proto/zarn_options.proto",
       kProto3,
       "privacy.zarn",
       {kSemantic}},
      {"privacy/net/common/proto/key_services.proto",
       kProto3,
       "privacy.zarn",
       {kSemantic}},
      {kPublicMetadata, kProto3, "privacy.zarn", {kTimestamp, kSemantic}},
      {"privacy/net/common/proto/auth_and_sign.proto",
       kProto3,
       "privacy.zarn",
       {kAttestation, "privacy/net/common/proto/key_services.proto",
        kPublicMetadata, kSemantic}},
      {"privacy/net/common/proto/get_initial_data.proto",
       kProto3,
       "privacy.zarn",
       {kAnonymousTokens, kAttestation, kPublicMetadata, kSemantic}},
      {"privacy/net/common/proto/update_path_info.proto",
       kProto3,
       "privacy.zarn",
       {}},
      {kAttestation,
       kProto3,
       "privacy.zarn",
       {"google/protobuf/any.proto", kSemantic}},
      {"privacy/net/halvane/rpc/halvane.proto",
       kProto3,
       "privacy.zarn",
       {kTimestamp, kSemantic}},
      {"privacy/net/tundra/proto/tundra_config.proto",
       kProto2,
       "privacy.tundra",
       {kDuration, "privacy/net/common/proto/zarn_options.proto"}},
      {"privacy/net/tundra/proto/network_type.proto",
       kProto3,
       "privacy.tundra",
       {}},
      {"privacy/net/tundra/proto/network_info.proto",
       kProto2,
       "privacy.tundra",
       {"privacy/net/tundra/proto/network_type.proto"}},
      {"privacy/net/tundra/proto/tun_fd_data.proto",
       kProto2,
       "privacy.tundra",
       {}},
      {"privacy/net/tundra/proto/http_fetcher.proto",
       kProto2,
       "privacy.tundra",
       {}},
      {"privacy/net/tundra/proto/connection_status.proto",
       kProto2,
       "privacy.tundra",
       {kDuration, kTimestamp, "privacy/net/common/proto/zarn_status.proto",
        "privacy/net/tundra/proto/network_type.proto"}},
      {"privacy/net/tundra/proto/debug_info.proto",
       kProto2,
       "privacy.tundra",
       {kDuration, "privacy/net/tundra/proto/network_info.proto",
        "privacy/net/tundra/proto/tundra_config.proto"}},
      {"privacy/net/tundra/proto/tundra_telemetry.proto",
       kProto2,
       "privacy.tundra",
       {kDuration}},
  };
  return *files;
}

// Every message of the schemas, nested ones included, but not the generated map
// entries.
void ForEachMessage(const std::function<void(const Descriptor*)>& visit) {
  // The recursive std::function is captured by reference so the lambda can call itself. Map entry
  // types are synthetic nested messages made for map fields, and returning on them skips them
  // entirely.
  std::function<void(const Descriptor*)> walk = [&](const Descriptor* message) {
    if (message->options().map_entry()) return;
    visit(message);
    for (int i = 0; i < message->nested_type_count(); ++i)
      walk(message->nested_type(i));
  };
  for (const SchemaFile& schema : SchemaFiles()) {
    const FileDescriptor* file = Pool().FindFileByName(schema.path);
    // A file missing from the pool is skipped here. EveryFileIsRegisteredByItsPath is the test
    // that reports it.
    if (file == nullptr) continue;
    for (int i = 0; i < file->message_type_count(); ++i)
      walk(file->message_type(i));
  }
}

// The names of the options set on an element, custom ones by their full
// extension name.
std::set<std::string> SetOptions(const Message& options) {
  // ListFields returns only fields that are set, including extensions the pool knows. An option
  // that is only the declared default therefore does not appear.
  std::vector<const FieldDescriptor*> fields;
  options.GetReflection()->ListFields(options, &fields);
  std::set<std::string> names;
  for (const FieldDescriptor* field : fields) {
    // Built-in options appear by short name, such as "deprecated". Extensions appear by full name,
    // such as "datapol.semantic_type", which is the form the expectation maps use.
    names.insert(field->is_extension() ? field->full_name() : field->name());
  }
  return names;
}

TEST(RecordSchemaTest, EveryFileIsRegisteredByItsPath) {
  for (const SchemaFile& schema : SchemaFiles()) {
    const FileDescriptor* file = Pool().FindFileByName(schema.path);
    ASSERT_NE(file, nullptr) << schema.path;
    EXPECT_EQ(file->syntax(), schema.syntax) << schema.path;
    EXPECT_EQ(file->package(), schema.package) << schema.path;
    std::vector<std::string> imports;
    // Dependencies are turned into a set before comparing, so import order and repeats play no
    // part in the result.
    for (int i = 0; i < file->dependency_count(); ++i)
      imports.push_back(file->dependency(i)->name());
    EXPECT_EQ(
        std::set<std::string>(imports.begin(), imports.end()),
        std::set<std::string>(schema.imports.begin(), schema.imports.end()))
        << schema.path;
  }
}

// `repeated` defaults to false, so only the two retention extensions spell it out.
struct Extension {
  std::string name;
  std::string extendee;
  int number;
  std::string value_type;
  bool repeated = false;
};

TEST(RecordSchemaTest, AnnotationExtensionsHaveTheirNumbersAndTypes) {
  const std::string field = "google.protobuf.FieldOptions";
  const std::string message = "google.protobuf.MessageOptions";
  const std::string file = "google.protobuf.FileOptions";
  // Numbers only have to be unique per extended type. For example, location_qualifier and
  // msg_location_qualifier both use 69646961, one on FieldOptions and one on MessageOptions.
  const Extension extensions[] = {
      {"datapol.semantic_type", field, 40075780, "datapol.SemanticType"},
      {"datapol.qualifier", field, 40270992, "datapol.Qualifier"},
      {"datapol.location_qualifier", field, 69646961,
       "datapol.LocationQualifier"},
      {"datapol.field_details", field, 40093572, "datapol.FieldDetails"},
      {"datapol.data_format", field, 40221563, "datapol.DataFormat"},
      {"datapol.retention", field, 40223876, "datapol.RetentionSpec", true},
      {"datapol.msg_semantic_type", message, 41149386, "datapol.SemanticType"},
      {"datapol.msg_qualifier", message, 41551199, "datapol.Qualifier"},
      {"datapol.msg_location_qualifier", message, 69646961,
       "datapol.LocationQualifier"},
      {"datapol.msg_details", message, 41744383, "datapol.MessageDetails"},
      {"datapol.msg_retention", message, 41909987, "datapol.RetentionSpec",
       true},
      {"datapol.file_vetted_for_datapol_annotations", file, 43601160, "bool"},
      {"datapol.file_vetting_status", file, 71304954, "string"},
      {"logs_proto.id_type", field, 21713708, "logs_proto.IdentifierType"},
      {"logs_proto.temp_logs_only", field, 21623477, "bool"},
      {"logs_proto.is_private_log", field, 23459630, "bool"},
      {"logs_proto.exclude_from_long_term_logs", field, 21596320, "bool"},
      {"logs_proto.is_encrypted", field, 26652850, "bool"},
      {"logs_proto.max_recursion_depth", field, 53697879, "int32"},
      {"logs_proto.log_filter_override_approver", field, 56871503, "string"},
      {"logs_proto.msg_id_type", message, 21713708,
       "logs_proto.IdentifierType"},
      {"logs_proto.msg_temp_logs_only", message, 21623477, "bool"},
      {"logs_proto.msg_exclude_from_long_term_logs", message, 21596320, "bool"},
      {"logs_proto.msg_details", message, 21467048,
       "logs_proto.MessageDetails"},
      {"logs_proto.field_encryption_key_name", message, 26652850, "string"},
      {"logs_proto.file_not_used_for_logging_except_enums", file, 21596320,
       "bool"},
      {"logs_proto.file_vetted_for_logs_annotations", file, 28993747, "bool"},
      {"rewrite_annotations.processing", field, 198108359,
       "rewrite_annotations.RewriteFieldOptions"},
  };
  for (const Extension& expected : extensions) {
    const FieldDescriptor* extension =
        Pool().FindExtensionByName(expected.name);
    ASSERT_NE(extension, nullptr) << expected.name;
    EXPECT_EQ(extension->containing_type()->full_name(), expected.extendee)
        << expected.name;
    EXPECT_EQ(extension->number(), expected.number) << expected.name;
    EXPECT_EQ(extension->is_repeated(), expected.repeated) << expected.name;
    // For scalars, type_name gives names such as "bool", "string" or "int32". For enum and message
    // extensions it is replaced below by the full type name, which is what the table lists.
    std::string value_type = extension->type_name();
    if (extension->enum_type() != nullptr)
      value_type = extension->enum_type()->full_name();
    if (extension->message_type() != nullptr)
      value_type = extension->message_type()->full_name();
    EXPECT_EQ(value_type, expected.value_type) << expected.name;
    // Registered with the runtime, so options parsed from descriptors carry
    // them.
    EXPECT_EQ(Pool().FindExtensionByNumber(extension->containing_type(),
                                           expected.number),
              extension);
  }
  // Each count equals the number of table rows from that file: 13 datapol, 14 logs_proto, 1
  // rewrite_annotations. So an extension added to one of these files without a row fails here. The
  // retention file declares none itself.
  EXPECT_EQ(Pool().FindFileByName(kRetention)->extension_count(), 0);
  EXPECT_EQ(Pool().FindFileByName(kSemantic)->extension_count(), 13);
  EXPECT_EQ(Pool().FindFileByName(kLogs)->extension_count(), 14);
  EXPECT_EQ(Pool().FindFileByName(kRewrite)->extension_count(), 1);
}

TEST(RecordSchemaTest, OptionValuesReadThroughGeneratedIdentifiers) {
  const Descriptor* request = zarn::AuthAndSignRequest::descriptor();
  const auto& oauth_token = request->FindFieldByName("oauth_token")->options();
  EXPECT_EQ(oauth_token.GetExtension(datapol::semantic_type),
            datapol::ST_ACCOUNT_CREDENTIAL);
  // The enum value compares equal to its number, 2602. This is the same figure the expectations in
  // OptionsAppearExactlyWhereAnnotated use for oauth_token.
  EXPECT_EQ(oauth_token.GetExtension(datapol::semantic_type), 2602);
  const auto& attestation = request->FindFieldByName("attestation")->options();
  // With the extension absent, GetExtension returns its declared default;
  // DeclaredDefaultsOfTheExtensions pins that default to ST_NOT_SPECIFIED.
  EXPECT_FALSE(attestation.HasExtension(datapol::semantic_type));
  EXPECT_EQ(attestation.GetExtension(datapol::semantic_type),
            datapol::ST_NOT_SPECIFIED);
  // Two more absent extensions on the same field give their enums' defaults.
  EXPECT_EQ(attestation.GetExtension(datapol::data_format), datapol::DF_NONE);
  EXPECT_EQ(attestation.GetExtension(logs_proto::id_type),
            logs_proto::LOGSID_NONE);

  EXPECT_EQ(
      zarn::PublicMetadata::Location::descriptor()->options().GetExtension(
          datapol::msg_semantic_type),
      datapol::ST_LOCATION);
  EXPECT_EQ(zarn::SetIpGeoLevelRequest::descriptor()
                ->FindFieldByName("level")
                ->options()
                .GetExtension(datapol::semantic_type),
            datapol::ST_NOT_REQUIRED);

  EXPECT_EQ(
      request->file()->options().GetExtension(datapol::file_vetting_status),
      "latest");
  const auto& status_file =
      zarn::ZarnStatusDetails::descriptor()->file()->options();
  // An absent string extension reads as the empty default, not as the value another file carries.
  EXPECT_FALSE(status_file.HasExtension(datapol::file_vetting_status));
  EXPECT_EQ(status_file.GetExtension(datapol::file_vetting_status), "");

  for (const char* name :
       {"key_validity_start_time", "key_validity_end_time"}) {
    // This is a message-valued extension. GetExtension returns a reference to the set value, or to
    // the default instance when it is absent.
    const auto& processing =
        at::AnonymousTokensPublicKeysGetRequest::descriptor()
            ->FindFieldByName(name)
            ->options()
            .GetExtension(rewrite_annotations::processing);
    EXPECT_EQ(processing.rewrite_time(), rewrite_annotations::VANTOR_TIMESTAMP)
        << name;
    // Only rewrite_time is set inside the option, so the `state` member stays absent.
    EXPECT_FALSE(processing.has_state()) << name;
  }
  EXPECT_TRUE(Pool().FindFileByName(kRewrite)->options().GetExtension(
      logs_proto::file_not_used_for_logging_except_enums));
  // objc_class_prefix is a built-in FileOptions field, not an extension, so SetOptions lists it by
  // its short name.
  EXPECT_EQ(zarn::SetIpGeoLevelRequest::descriptor()
                ->file()
                ->options()
                .objc_class_prefix(),
            "Zarn");
}

// Only the annotated elements carry options; everything else carries none.
TEST(RecordSchemaTest, OptionsAppearExactlyWhereAnnotated) {
  // Keys are full field names. The inner map gives option names, and only the semantic_type value
  // is compared. For every other option, only the name matters.
  const std::string semantic = "datapol.semantic_type";
  const std::map<std::string, std::map<std::string, int>> field_options = {
      {"privacy.zarn.AuthAndSignRequest.oauth_token", {{semantic, 2602}}},
      {"privacy.zarn.AuthAndSignRequest.service_type", {{semantic, 9901}}},
      {"privacy.zarn.AuthAndSignRequest.blinded_token", {{semantic, 2600}}},
      {"privacy.zarn.AuthAndSignRequest.public_key_hash", {{semantic, 2600}}},
      {"privacy.zarn.AuthAndSignRequest.mobrix_attestation_data",
       {{"deprecated", 1}}},
      {"privacy.zarn.AuthAndSignRequest.ios_attestation_data",
       {{"deprecated", 1}}},
      {"privacy.zarn.AuthAndSignRequest.key_type", {{semantic, 9901}}},
      {"privacy.zarn.AuthAndSignRequest.public_metadata_info",
       {{semantic, 9901}}},
      {"privacy.zarn.AuthAndSignRequest.key_version", {{semantic, 9901}}},
      {"privacy.zarn.AuthAndSignRequest.binary_public_metadata",
       {{semantic, 9901}}},
      {"privacy.zarn.AuthAndSignResponse.blinded_token_signature",
       {{semantic, 2600}}},
      {"privacy.zarn.AuthAndSignResponse.forvik_controller_hostname",
       {{semantic, 1300}}},
      {"privacy.zarn.AuthAndSignResponse.region_token_and_signature",
       {{semantic, 2600}}},
      {"privacy.zarn.AuthAndSignResponse.apn_type", {{semantic, 1300}}},
      {"privacy.zarn.GetInitialDataRequest.use_attestation",
       {{semantic, 9901}}},
      {"privacy.zarn.GetInitialDataRequest.service_type", {{semantic, 9901}}},
      {"privacy.zarn.GetInitialDataRequest.location_granularity",
       {{semantic, 9901}}},
      {"privacy.zarn.GetInitialDataRequest.validation_version",
       {{semantic, 9901}}},
      {"privacy.zarn.GetInitialDataResponse.binary_public_metadata",
       {{semantic, 9901}}},
      {"privacy.zarn.IpRange.ipv4_range", {{semantic, 1301}}},
      {"privacy.zarn.IpRange.ipv6_range", {{semantic, 1301}}},
      {"privacy.zarn.ZarnDataplaneResponse.user_private_ip",
       {{semantic, 1301}}},
      {"privacy.zarn.ZarnDataplaneRequest.region_code", {{semantic, 1700}}},
      {"privacy.zarn.SetIpGeoLevelRequest.level", {{semantic, 999}}},
      {"privacy.zarn.NonceResponse.nonce", {{semantic, 2600}}},
      {"privacy.zarn.PrepareAttestationData.attestation_nonce",
       {{semantic, 2600}}},
      {"privacy.zarn.MobrixAttestationData.attestation_token",
       {{semantic, 2600}}},
      {"privacy.zarn.IosAttestationData.attestation_token", {{semantic, 2600}}},
      {"privacy.zarn.ValidateDeviceRequest.mobrix_attestation_data",
       {{"deprecated", 1}}},
      {"privacy.zarn.ValidateDeviceRequest.ios_attestation_data",
       {{"deprecated", 1}}},
      {"privacy.zarn.UpdatePathInfoRequest.sequence_number",
       {{"deprecated", 1}}},
      {"privacy.zarn.UpdatePathInfoRequest.mtu", {{"deprecated", 1}}},
      {"private_membership.anonymous_tokens."
       "AnonymousTokensPublicKeysGetRequest."
       "key_validity_start_time",
       {{"rewrite_annotations.processing", 1}}},
      {"private_membership.anonymous_tokens."
       "AnonymousTokensPublicKeysGetRequest."
       "key_validity_end_time",
       {{"rewrite_annotations.processing", 1}}},
  };
  // Counting the map keys that matched a real field catches a key that no longer names any field,
  // for example after a rename.
  int annotated_fields = 0;
  ForEachMessage([&](const Descriptor* message) {
    const std::set<std::string> message_options =
        SetOptions(message->options());
    // Only one message in all the schemas carries a message-level option, and it carries exactly
    // that one.
    if (message->full_name() == "privacy.zarn.PublicMetadata.Location") {
      EXPECT_EQ(message_options,
                std::set<std::string>{"datapol.msg_semantic_type"});
    } else {
      EXPECT_TRUE(message_options.empty()) << message->full_name();
    }
    for (int i = 0; i < message->field_count(); ++i) {
      const FieldDescriptor* field = message->field(i);
      const auto expected = field_options.find(field->full_name());
      std::set<std::string> expected_names;
      if (expected != field_options.end()) {
        ++annotated_fields;
        for (const auto& [name, value] : expected->second)
          expected_names.insert(name);
        const auto semantic_value = expected->second.find(semantic);
        if (semantic_value != expected->second.end()) {
          EXPECT_EQ(field->options().GetExtension(datapol::semantic_type),
                    semantic_value->second)
              << field->full_name();
        }
      }
      // The comparison is exact: a field with an extra option, or one that lost an expected
      // option, fails. A field absent from the map must have no options at all.
      EXPECT_EQ(SetOptions(field->options()), expected_names)
          << field->full_name();
    }
  });
  // If this count falls short of the map size, some key in the map did not match any visited
  // field.
  EXPECT_EQ(annotated_fields, static_cast<int>(field_options.size()));

  // File-level options. A file listed in SchemaFiles but absent here must carry no options.
  const std::map<std::string, std::set<std::string>> file_options = {
      {"privacy/net/common/proto/auth_and_sign.proto",
       {"datapol.file_vetting_status"}},
      {"privacy/net/common/proto/key_services.proto",
       {"datapol.file_vetting_status"}},
      {"privacy/net/common/proto/get_initial_data.proto",
       {"datapol.file_vetting_status"}},
      {kPublicMetadata, {"datapol.file_vetting_status"}},
      {kAttestation, {"datapol.file_vetting_status"}},
      {"privacy/net/common/proto/zarn_options.proto", {"objc_class_prefix"}},
      {kRewrite, {"logs_proto.file_not_used_for_logging_except_enums"}},
  };
  for (const SchemaFile& schema : SchemaFiles()) {
    const FileDescriptor* file = Pool().FindFileByName(schema.path);
    ASSERT_NE(file, nullptr) << schema.path;
    const auto expected = file_options.find(schema.path);
    EXPECT_EQ(SetOptions(file->options()), expected == file_options.end()
                                               ? std::set<std::string>()
                                               : expected->second)
        << schema.path;
    // For the files that carry the vetting status, the value is checked too, not just its
    // presence.
    if (expected != file_options.end() &&
        expected->second.count("datapol.file_vetting_status")) {
      EXPECT_EQ(file->options().GetExtension(datapol::file_vetting_status),
                "latest");
    }
  }
}

// has_json_name is true only where the schema writes json_name explicitly. These fields set it to
// their own name instead of the default lowerCamelCase, which would turn blinded_token_signature
// into blindedTokenSignature.
TEST(RecordSchemaTest, JsonNamesAreDeclaredAsTheFieldNames) {
  const std::set<std::string> declared = {
      "privacy.zarn.AuthAndSignResponse.blinded_token_signature",
      "privacy.zarn.AuthAndSignResponse.forvik_controller_hostname",
      "privacy.zarn.AuthAndSignResponse.region_token_and_signature",
      "privacy.zarn.AuthAndSignResponse.apn_type",
      "privacy.zarn.PrepareAttestationData.attestation_nonce",
  };
  int found = 0;
  ForEachMessage([&](const Descriptor* message) {
    for (int i = 0; i < message->field_count(); ++i) {
      const FieldDescriptor* field = message->field(i);
      const bool expected = declared.count(field->full_name()) > 0;
      EXPECT_EQ(field->has_json_name(), expected) << field->full_name();
      if (expected) {
        ++found;
        EXPECT_EQ(field->json_name(), field->name());
      }
    }
  });
  // Every listed field must have been visited, so a renamed field in the set fails here.
  EXPECT_EQ(found, static_cast<int>(declared.size()));
}

// Every message visited must reserve exactly the listed numbers, and a message absent from the map
// must reserve none.
TEST(RecordSchemaTest, ReservedNumbersAreExactlyTheDeclaredOnes) {
  const std::map<std::string, std::set<int>> reserved = {
      {"privacy.zarn.AuthAndSignRequest", {3}},
      {"privacy.zarn.AuthAndSignResponse", {1, 2, 3}},
      {"privacy.zarn.AddEgressRequest", {3, 4}},
      {"privacy.zarn.AddEgressResponse", {2}},
  };
  ForEachMessage([&](const Descriptor* message) {
    std::set<int> numbers;
    for (int i = 0; i < message->reserved_range_count(); ++i) {
      // Reserved ranges are half-open. A schema reservation of 1 to 3 comes back as start 1, end
      // 4, and yields 1, 2, 3.
      for (int n = message->reserved_range(i)->start;
           n < message->reserved_range(i)->end; ++n) {
        numbers.insert(n);
      }
    }
    // No message reserves names, only numbers.
    EXPECT_EQ(message->reserved_name_count(), 0) << message->full_name();
    const auto expected = reserved.find(message->full_name());
    EXPECT_EQ(numbers,
              expected == reserved.end() ? std::set<int>() : expected->second)
        << message->full_name();
  });
}

// The order of declaration is kept where it differs from number order; gaps are
// the unused numbers.
TEST(RecordSchemaTest, FieldsKeepTheirDeclarationOrder) {
  // field(i) follows declaration order, so the lists are declaration order. TundraDebugInfo
  // declaring 9 first is what the DebugInfoConfigAfterCancelled golden case depends on. Missing
  // numbers, such as 5, 7 and 10 in TundraConfig, belong to no field.
  const std::map<std::string, std::vector<int>> orders = {
      {"privacy.tundra.ReconnectorConfig", {1, 3, 5}},
      {"privacy.tundra.TundraConfig",
       {1,  2,  3,  4,  6,  8,  9,  11, 12, 14, 15, 16, 17, 18, 19, 20,
        21, 22, 23, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36}},
      {"privacy.tundra.NetworkInfo", {2, 3, 4, 5, 6}},
      {"privacy.tundra.BridgeTransformParams", {1, 2, 3, 8}},
      {"privacy.tundra.TunFdData", {1, 2, 3, 5, 6, 7, 8}},
      {"privacy.tundra.ConnectionStatus", {2, 3, 4}},
      {"privacy.tundra.DatapathDebugInfo", {1, 2, 4, 5, 3, 8, 6, 7, 9}},
      {"privacy.tundra.TundraDebugInfo", {9, 4, 5, 6, 7, 8}},
      {"privacy.zarn.AuthAndSignRequest",
       {1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 13}},
      {"privacy.zarn.AuthAndSignResponse", {4, 5, 6, 7}},
      {"privacy.zarn.PrepareAttestationData", {2}},
      {"privacy.zarn.AddEgressRequest", {1, 2, 5, 6}},
      {"privacy.zarn.AddEgressResponse", {1, 3}},
      {"privacy.zarn.UpdatePathInfoRequest", {1, 2, 3, 4, 5, 6, 8, 9, 10}},
      {"datapol.Qualifier", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 11, 13, 12}},
      {"private_membership.anonymous_tokens.RSABlindSignaturePublicKey",
       {9, 1, 2, 3, 8, 4, 5, 6, 7, 10, 11, 12}},
      {"private_membership.anonymous_tokens.AnonymousTokensSignRequest."
       "BlindedToken",
       {1, 2, 4, 3}},
      {"private_membership.anonymous_tokens.AnonymousTokensSignResponse."
       "AnonymousToken",
       {1, 2, 4, 5, 3}},
      {"private_membership.anonymous_tokens.AnonymousTokensRedemptionRequest."
       "AnonymousTokenToRedeem",
       {1, 2, 4, 3, 5, 6}},
      {"private_membership.anonymous_tokens.AnonymousTokensRedemptionResponse."
       "AnonymousTokenRedemptionResult",
       {3, 4, 5, 6, 7, 8, 1, 2}},
  };
  for (const auto& [name, expected] : orders) {
    // Nested messages are looked up by their full dotted name. A name that is not found stops this
    // test at the assert.
    const Descriptor* message = Pool().FindMessageTypeByName(name);
    ASSERT_NE(message, nullptr) << name;
    std::vector<int> numbers;
    for (int i = 0; i < message->field_count(); ++i)
      numbers.push_back(message->field(i)->number());
    EXPECT_EQ(numbers, expected) << name;
  }
}

TEST(RecordSchemaTest, DeclaredDefaultsOfTheExtensions) {
  const FieldDescriptor* semantic_type =
      Pool().FindExtensionByName("datapol.semantic_type");
  ASSERT_NE(semantic_type, nullptr);
  // This default is what an unset semantic_type reads as, as
  // OptionValuesReadThroughGeneratedIdentifiers relies on.
  EXPECT_EQ(semantic_type->default_value_enum()->name(), "ST_NOT_SPECIFIED");
  const FieldDescriptor* vetting =
      Pool().FindExtensionByName("datapol.file_vetting_status");
  ASSERT_NE(vetting, nullptr);
  // The empty default is why an unvetted file reads "" in
  // OptionValuesReadThroughGeneratedIdentifiers.
  EXPECT_EQ(vetting->default_value_string(), "");
  const FieldDescriptor* depth =
      Pool().FindExtensionByName("logs_proto.max_recursion_depth");
  ASSERT_NE(depth, nullptr);
  // No explicit default is declared, so reading the extension when unset yields the int32 zero.
  EXPECT_FALSE(depth->has_default_value());
}

}  // namespace
}  // namespace privacy::tundra
