// The pure parts of `zepdiag serve`: what a message from the broker may hold,
// the addresses, the settings from command line and policy, the upload's
// result codes and the reconnection back-off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serve/Endpoint.h"
#include "serve/Envelope.h"
#include "serve/HttpsStorage.h"
#include "serve/MqttClient.h"
#include "serve/ServeSettings.h"

namespace {

using namespace zepdiag::serve;
using ::testing::HasSubstr;

// Each of these is dropped with a reason; none may throw or crash. The last is
// accepted, its flag and its non-ASCII text intact.
TEST(Envelope, RefusesWhatIsNotExactlyAnEnvelope) {
    const std::string rest = R"("eventState": 0, "actionType": "run", "messageType": "getDiagnostics", "payload": "\u00e9")";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"garbage", "not one JSON object"},
        {"{\"topicId\": 3, " + rest + "} {}", "not one JSON object"},
        {"{\"topicId\": 3, \"topicId\": 4, " + rest + "}", "not one JSON object"},
        {"{\"deep\": [[[[[[1]]]]]], \"topicId\": 3, " + rest + "}", "not one JSON object"},
        {"{\"topicId\": 3, " + rest + ", \"x\": \"\xff\"}", "not UTF-8"},
        {"{" + rest + "}", "no topicId"},
        {"{\"topicId\": \"3\", " + rest + "}", "not an integer: topicId"},
        {"{\"topicId\": 4294967296, " + rest + "}", "not an integer: topicId"},
        {R"({"topicId": 3, "eventState": 0, "actionType": 1, "messageType": "m", "payload": ""})",
         "not a string: actionType"},
        {"{\"topicId\": 3, " + rest + ", \"isQCPNotification\": \"true\"}", "not a boolean: isQCPNotification"},
        {std::string(kMaxEnvelopeBytes + 1, ' '), "larger than"},
    };
    for (const auto& [bytes, reason] : cases) {
        std::string error;
        EXPECT_FALSE(ParseEnvelope(bytes, error)) << bytes.substr(0, 80);
        EXPECT_THAT(error, HasSubstr(reason)) << bytes.substr(0, 80);
    }
    std::string error;
    const auto full = ParseEnvelope("{\"topicId\": 3, \"isQCPNotification\": true, " + rest + "}", error);
    ASSERT_TRUE(full) << error;
    EXPECT_EQ(full->getPayload(), L"\u00e9");
    EXPECT_TRUE(full->isQCPNotification());
}

TEST(Endpoint, BrokerAndUploadAddresses) {
    std::string error;
    const auto plain = ParseBrokerUrl("mqtt://broker.example", error);
    ASSERT_TRUE(plain) << error;
    EXPECT_EQ(plain->host, "broker.example");
    EXPECT_EQ(plain->port, 1883);
    EXPECT_FALSE(plain->tls);
    const auto secure = ParseBrokerUrl("mqtts://[::1]:9883", error);
    ASSERT_TRUE(secure) << error;
    EXPECT_EQ(secure->host, "::1");
    EXPECT_EQ(secure->port, 9883);
    EXPECT_TRUE(secure->tls);
    const auto upload = ParseUploadUrl("https://api.example/v1/diagnostics/upload", error);
    ASSERT_TRUE(upload) << error;
    EXPECT_EQ(upload->port, 443);
    EXPECT_EQ(UploadUrlBelow("https://api.example/v1//"), "https://api.example/v1/diagnostics/upload");

    for (const char* url : {"broker.example:1883", "http://broker.example", "mqtt://", "mqtt://broker.example/topic",
                            "mqtt://user:secret@broker.example", "mqtt://broker.example:70000"}) {
        EXPECT_FALSE(ParseBrokerUrl(url, error)) << url;
    }
    // Tokens never travel in clear text.
    for (const char* url : {"http://api.example/upload", "https://api.example/upload?x=1", "mqtts://api.example"}) {
        EXPECT_FALSE(ParseUploadUrl(url, error)) << url;
    }
}

// Public: the table below changes them through lambdas.
class Settings : public ::testing::Test {
public:
    std::optional<ServeSettings> Resolve() { return ResolveServeSettings(options, policy, deviceId, error); }

    ServeOptions options;
    PlatformPolicy policy;
    std::string deviceId = "7C3E9A12-5B4D";
    std::string error;
};

TEST_F(Settings, TheCommandLineWinsOverThePolicy) {
    // The policy's addresses, trust and pins: the end-to-end mutual TLS test.
    policy.set_mqtt_baseuri(L"mqtts://policy.example");
    policy.set_api_baseuri(L"https://api.example/");
    policy.set_mqtt_chain_pem64(L"LS0tLS1CRUdJTg==");  // "-----BEGIN"
    policy.set_tls_leaf_cn_list({L"broker.example"});
    policy.set_allow_self_signed_cert(true);
    auto settings = Resolve();
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->clientId, deviceId);
    EXPECT_EQ(settings->topic, "zep/7C3E9A12-5B4D/notifications");
    EXPECT_EQ(settings->tls.leafNames, std::vector<std::string>{"broker.example"});
    EXPECT_TRUE(settings->tls.allowSelfSigned);

    options = ServeOptions{"mqtt://flag.example:1884", "https://up.example/in", "/etc/zep/ca.pem", "c.pem", "c.key"};
    settings = Resolve();
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->broker.host, "flag.example");
    EXPECT_EQ(settings->uploadUrl, "https://up.example/in");
    EXPECT_EQ(settings->tls.caFile, "/etc/zep/ca.pem");
    EXPECT_EQ(settings->tls.caPem, "");
    EXPECT_EQ(settings->tls.certFile, "c.pem");

    // Without an upload address anywhere, uploads stay on the device.
    options.uploadUrl.clear();
    policy = PlatformPolicy();
    settings = Resolve();
    ASSERT_TRUE(settings) << error;
    EXPECT_FALSE(settings->uploadUrl);
    EXPECT_FALSE(settings->uploads);
}

TEST_F(Settings, WhatCannotBeUsedIsRefusedWithItsReason) {
    const std::vector<std::pair<std::function<void(Settings&)>, std::string>> cases = {
        {[](Settings& s) { s.options.broker.clear(); }, "no broker"},
        {[](Settings& s) { s.options.broker = "tcp://b"; }, "does not start with mqtt:// or mqtts://"},
        {[](Settings& s) { s.options.uploadUrl = "http://up"; }, "does not start with https://"},
        {[](Settings& s) { s.options.cert = "c.pem"; }, "--cert and --key go together"},
        {[](Settings& s) { s.policy.set_mqtt_chain_pem64(L"not base64!"); }, "not base64"},
        {[](Settings& s) { s.deviceId = "a/b"; }, "no usable deviceId"},
    };
    for (const auto& [change, reason] : cases) {
        options = ServeOptions{};
        policy = PlatformPolicy();
        deviceId = "device-1";
        options.broker = "mqtt://b";
        change(*this);
        EXPECT_FALSE(Resolve()) << reason;
        EXPECT_THAT(error, HasSubstr(reason));
    }
}

TEST(StorageResult, AnAnswerCountsEvenWhenTheUploadWasCutShort) {
    EXPECT_EQ(StorageResultOf(CURLE_OK, 204), 0);
    EXPECT_EQ(StorageResultOf(CURLE_OK, 429), 429);
    EXPECT_EQ(StorageResultOf(CURLE_SEND_ERROR, 413), 413);
    EXPECT_EQ(StorageResultOf(CURLE_OK, 0), 1);
    EXPECT_EQ(StorageResultOf(CURLE_COULDNT_RESOLVE_HOST, 0), 10);
    EXPECT_EQ(StorageResultOf(CURLE_PEER_FAILED_VERIFICATION, 0), 495);
    EXPECT_EQ(StorageResultOf(CURLE_SSL_CONNECT_ERROR, 0), 1);
}

TEST(ReconnectDelay, DoublesUpToThirtySeconds) {
    std::vector<long> delays;
    for (unsigned failures : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 64u, 4000000000u}) {
        delays.push_back(static_cast<long>(ReconnectDelay(failures).count()));
    }
    EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30, 30}));
}

}  // namespace
