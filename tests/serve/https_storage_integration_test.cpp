// The HTTPS storage agent against a real HTTPS server on 127.0.0.1: what goes
// over the wire, and the storage result of each answer or refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "Broker.h"
#include "Pki.h"
#include "UploadServer.h"
#include "serve/HttpsStorage.h"
#include "support/Fakes.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace zep::testing;
using zepdiag::serve::HttpsStorage;
using zepdiag::serve::TlsPolicy;
using ::testing::StartsWith;

class HttpsStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = MakeTempFolder("zep-https-");
        archive = dir / "LD-1_scan.zip";
        std::ofstream(archive, std::ios::binary) << content;
        trust.caFile = TestPki().root.cert.string();
    }
    void TearDown() override { fs::remove_all(dir); }

    int Upload(const std::string& url, const TlsPolicy& tls, bool unregistered = false, const std::string& token = "") {
        HttpsStorage storage(url, tls, device);
        return storage.UploadDiagResult(archive.string(), unregistered, metadata, token);
    }

    const std::string content = std::string("PK\x03\x04 archive bytes\0 and more", 29);
    const std::string metadata = R"({"name": "LD-1_scan.zip", "sizeInBytes": 29})";
    std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
    fs::path dir, archive;
    TlsPolicy trust;
};

TEST_F(HttpsStorageTest, PostsTheFileAndItsMetadataAsMultipartWithTheDevicesHeaders) {
    UploadServer server(TestPki().server);
    ASSERT_EQ(Upload(server.Url(), trust, true, "header.payload.signature"), 0);
    ASSERT_EQ(Upload(server.Url(), trust), 0);

    const std::vector<ReceivedUpload> uploads = server.Uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_THAT(uploads[0].contentType, StartsWith("multipart/form-data; boundary="));
    EXPECT_EQ(uploads[0].unregistered, "true");
    EXPECT_EQ(uploads[0].authorization, "Bearer header.payload.signature");
    EXPECT_EQ(uploads[0].metadata, metadata);
    EXPECT_EQ(uploads[0].metadataType, "application/json");
    // A registered device has no token to show.
    EXPECT_EQ(uploads[1].unregistered, "false");
    EXPECT_EQ(uploads[1].authorization, "");
}

// The answers themselves are mapped by StorageResultOf; here, what reaches it.
TEST_F(HttpsStorageTest, AnAnswerADeadServerAndAnUnreadableFileBecomeTheStorageResult) {
    UploadServer server(TestPki().server);
    server.AnswerNext(429);
    EXPECT_EQ(Upload(server.Url(), trust), 429);
    // Nobody listening: the network counts as not connected.
    EXPECT_EQ(Upload("https://127.0.0.1:" + std::to_string(FreePort()) + "/diagnostics/upload", trust), 10);
    // A file that cannot be read never reaches the server.
    archive = dir / "missing.zip";
    EXPECT_EQ(Upload(server.Url(), trust), 1);
    EXPECT_EQ(server.Uploads().size(), 1u);
}

// Every refusal happens before a byte of the upload is sent. One case per
// check: the chain, self-signed only when allowed, the pin, the leaf name.
TEST_F(HttpsStorageTest, ServersOutsideTheTrustPinsOrNamesAreRefusedWith495) {
    const Pki& pki = TestPki();
    const auto with = [&](std::function<void(TlsPolicy&)> change) {
        TlsPolicy policy = trust;
        change(policy);
        return policy;
    };
    struct Case {
        const char* what;
        KeyPair identity;
        TlsPolicy policy;
        int result;
    };
    const std::vector<Case> cases = {
        {"pinned root, written as openssl prints it", pki.server,
         with([&](TlsPolicy& p) { p.rootThumbprints = {"00", pki.rootThumbprint}; }), 0},
        {"listed leaf name, in another case", pki.server, with([](TlsPolicy& p) { p.leafNames = {"LOCALHOST"}; }), 0},
        {"allowed self-signed", pki.selfSigned, with([](TlsPolicy& p) { p.allowSelfSigned = true; }), 0},
        {"a root that is not pinned", pki.server,
         with([](TlsPolicy& p) { p.rootThumbprints = {"00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33"}; }),
         495},
        {"a leaf name not listed", pki.server, with([](TlsPolicy& p) { p.leafNames = {"upload.example"}; }), 495},
        {"self-signed, not allowed", pki.selfSigned, trust, 495},
    };
    for (const Case& test : cases) {
        UploadServer server(test.identity);
        EXPECT_EQ(Upload(server.Url(), test.policy), test.result) << test.what;
        EXPECT_EQ(server.Uploads().size(), test.result == 0 ? 1u : 0u) << test.what;
    }
}

TEST_F(HttpsStorageTest, AClientCertificateOpensAServerThatRequiresOne) {
    const Pki& pki = TestPki();
    UploadServer server(pki.server, 0, &pki.root);
    EXPECT_NE(Upload(server.Url(), trust), 0);
    TlsPolicy mutual = trust;
    mutual.certFile = pki.client.cert.string();
    mutual.keyFile = pki.client.key.string();
    EXPECT_EQ(Upload(server.Url(), mutual), 0);
    EXPECT_EQ(server.Uploads().size(), 1u);
}

}  // namespace
