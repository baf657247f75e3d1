#include "support/TokenVectors.h"

namespace zep::testing::vectors {

const char kTrustedRsaKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAy2t39Usw8oAimf7nmlWr\n"
    "6JT5IQriI8KyL0tcNLa+7Tf5sBh//qMtXbdXh0sUTBc1y1/m8GeE3RZ4EO1BvPXI\n"
    "KlPqMqpf8Dpre9VViZYxWYCKjcHbcVycaJRlxJtN7oOJxoybkn/ELBe8VIcZNC2l\n"
    "JP/PrBUWALpB3Ba5nUbeBcIWOota/zq+bKBEhPmZiybb3dR5PkpVE3oU9n4R8kzh\n"
    "yqZ4IqU1vLFGY4dhzmzZH84Cn1UCmNXcNrEWwKhq7xW6BHG9hxNtv7iYBTt0euU0\n"
    "QX7AcynCk605mEe10vU13VhSN4QyZkFtkNZpKdJZf9LSeO8G8YOXVguuJkYq4MtG\n"
    "xQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
const char kRsa1024Key[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCydze4MCO6qzu42oxK6mBWrgJM\n"
    "tKu4+udwUP0+wFcsOYQj6gFLo8E5GvP8wlILfTWmiZqkj0mwQFC204p/3BRCltjE\n"
    "7GPNEAqqKOamoGJzNSTbaa0MMkRRKcqjMesOyAAQXRriW3tegKVDKSDICbDHfDk/\n"
    "d1Ez9djbxPTVN6uOXwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
const char kP256Key[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEULt+h3u1kAwcZ1pZM7scBIlqLACx\n"
    "jJcl7uf98fxJu3t8yhpr4KRSACeMnhT+8pnc7GZPTCEMxRrG82RioHb//w==\n"
    "-----END PUBLIC KEY-----\n";
const char kP384Key[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEBmhTkNirkj8Q2/56ibrJoc8oP5vWGBHA\n"
    "OzyvmYFz2RsodTrwgMvpDT+jeW0KwgBLsRS2qBVsYPdkJfpdBp9+P25C9BqgCFIh\n"
    "K8zK9dPy7xq1JG1Enph/IOx8J40YcNn/\n"
    "-----END PUBLIC KEY-----\n";
const char kP256KeyBareBase64[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEULt+h3u1kAwcZ1pZM7scBIlqLACxjJcl7uf98fxJu3t8yhpr4KRSACeMnhT+8pnc"
    "7GZPTCEMxRrG82RioHb//w==";
const char kP256KeyBareBase64WithAByteMore[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEULt+h3u1kAwcZ1pZM7scBIlqLACxjJcl7uf98fxJu3t8yhpr4KRSACeMnhT+8pnc"
    "7GZPTCEMxRrG82RioHb//wA=";
const char kRs256[] =
    "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJkZXZpY2UtN2YzYSJ9.JNWwI281H96mMejPgOOvNAXIrd0TYlng32kaGGZOrziwgE5XM2"
    "zpDSS1LzTkv5kFjPiidE3DXnmSdAWBfbPo2S2BBwx2gHTjmT3A7WAXoS-EwqMk5BUqrksI-LATGsMGGfqqxrT2EXnNQ-bGWCf2oK"
    "UqdwjV0Vp_Iv4BsX6P_CENgJWufwy4nCxvwsKhcO0ezVgw55NI1LanX0NxIAHinyLkAmVh93cPyLO3-MP4oAthf3DCeXtuk6xdXB"
    "9F5B7mG7X8vADD60N2T2RrI1aB_-fm57WFy2cHgTurThrfWoOTny72dwUEtP1uLpensYUou_BmQLwcO_b-83pwNQ9fjQ";
const char kPs256[] =
    "eyJhbGciOiJQUzI1NiJ9.eyJzdWIiOiJkZXZpY2UtN2YzYSJ9.CkZv-ddS2BjWJZSpmdtjxbgucW0UrHftcOQ5-qYF8V5RqwjzJZ"
    "DLCdIjN2uMfkH5DUPptVVIL6hD2TUaueWqICAoNk_kpn434o6y8jW3aLmjt6h78RICvQQj3nqhZc8MgBcxCsbOGJW8cHm3kd_gQ2"
    "rwfI55skjyvkIezmtAD6Gza6TWMraLwDkOTRIXn4SHmXBhkJAJzMTheNgqzrKYq8HB4jsMqNLXt3pVHkHBu-XsExvytsBfZCAx3x"
    "bjHvG6sqsbZKkxPC8f6U4P6wykvO3ZLd7I2Z9ZC_DGQHBblAMnbMzkPd-UYl0i5yb3GUk3Oc5FpFZ6B9wC6e9H9BNcmg";
const char kEs256[] =
    "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJkZXZpY2UtN2YzYSJ9.qGIgCJXQ20AONNEJ6if6f9iIk1YyAcxuKRxefIzf5B1L9OHmfG"
    "eWKBP2F7pJC4SEEPf6bFWEBEY-5YX7WnSdnw";
const char kRs256ByUnknownKey[] =
    "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJkZXZpY2UtN2YzYSJ9.nNhREfakK2k_4HhC9CHzcfTL9xzk1Lv9dUF4lKO1xUhFK59Kqo"
    "y07dufOVTctd9GEvGWzDgsLGYBtddIel3wcWf3W1_wu478g5_WNE5eJwRN_B7WTlkcMAZGXQtD73Ygno5bXyfKWGRWqCaf5edAZA"
    "BRjq4rsdV1v93WYjiHD181ZTedyIKYu14PRcwbIbmQYyL6lzefZi4LSudSSxb68Felxj4YbqPriBGfABSrubo6Y1H1qyEeSEF0x9"
    "MJe6XMeZ0kezJs8FNzPDZZ5dhe-OktwtPa8fdsNb8npHXEtidShfsCEYrhSGrN_GwSByt-Kk8VqBt2Q8Qr9n77z7kehw";
const char kRs256BySmallKey[] =
    "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJkZXZpY2UtN2YzYSJ9.JP6eS97mPYOQo2FfaCjLQj-_z8W0Vn-GMQzVYZMcn3gyxAeVGD"
    "pXfk7zz-equmWzul0d_Mf9b4BPLqkf1mhMEccBA6qi6tdVHI-hJCM3rffE3GsWu2N302VDa5tDHgrO4zX54qkX6CQqTz16OU8Ppx"
    "JPABr51r64X_ehjVcgyls";
const char kEs384LabelledEs256[] =
    "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJkZXZpY2UtN2YzYSJ9.RoaPJkTYLMcw5U27h5dRjG_QGhaClT56qfIxNPTXuE9-6Tks3p"
    "2_fPpL9MNsSFMjpzgL18qjKRhwkUwrP6yHaqVekGRdDlYp3EsWzxzJlFMD0-dPP6oTWHgMpbTOLoOo";
const char kHs256KeyedWithThePublicKey[] =
    "eyJhbGciOiJIUzI1NiJ9.e30.q3Ys5ZA3FjvfdTsqqAzEC2m8wmUg7DQXi-nDpuAAxgQ";
const char kNoneThenRs256[] =
    "eyJhbGciOiJub25lIiwiYWxnIjoiUlMyNTYifQ.e30.SFhAdRP2xmg7TED6GcFNkMK8qV6n5lAAw2OyYET9u5l_sTj3G5sN1tRON"
    "9HMEc4pMko7d_iQmR9oJd-IQK2v3sKQGtYEu5clW9HTpA-TXBXLBg2DSeMZ17nMLSNHDwNy5OQeRMvS9JlWalENOCfw8efOWdidX"
    "ZS7N6ymspf-X-SVbGC7wfZLFhpvdOWwH92E21TzEcMS78qxNPMwZu8EWoZISY7q21yHMLfeEqMevBQ6S6Y31TdQU4OUkk1mQAwJ2"
    "ReTHNF7nFzY7QFCPysWJUamE7ExS_m-FlkbMsHJxqCzIVlru_npmMojlg_c2ZlNKscWtjc1p5xQwt65cen-VQ";
const char kExpiredASecondAgo[] =
    "eyJhbGciOiJSUzI1NiJ9.eyJleHAiOjE3OTUyNTYxMjl9.UtYLQj78OinzNiIpzoi-udqvBEai2Y-_neBfbIuMjbzFjqJVRVmOPR"
    "iHEJG5nAaBpWPULJLyy8LblXG5qsBPlvjARQ2jIpBLw7XPGDleUqtbfAKY2lcGtpnspbKWbcDgj4Ztx7MuSKPxZtVKVkkjbbrxQa"
    "9lcwkMww65JGSSdg-Nk4et8sPq3jysR2yQe_u3wOspgOstq_dIqJzlbuGQr9BI0wT2wkJlWqyBcNltYcJSJpePW3lHa4NMZz1BD_"
    "rGg4-cE2VN206pCQEUyhJNYR_r_TakdKB83C3JY4aetJE2gRo3-lOlzOHWuutXpFmT949xOtXriXtNWGjoWT_XNg";
const char kExpiringNow[] =
    "eyJhbGciOiJSUzI1NiJ9.eyJleHAiOjE3OTUyNTYxMzB9.oVImXqHWmL85OmO7Jmf_o4lodtETxFw3YvyoIv74s3ScxgjW15BSQ1"
    "8laIW-yBOY22v-Or5M7iBJpj8P42w4HK7ueapjwbEwyXaW-R1r_OWRtKT2pE7Ku8cod58ws55PHvZhZWFyV61cl4Z29hL1K4Jy2I"
    "WZdCGNX9Igo0Swv1sTsNP2_9DFax28CLKp3b7iI9FzMMpX6O924BBCH0qu2Dh53H6bN5XDiY2eHUGVjcY5zEmKSVUdz6zBFVIz6S"
    "_YZ52OdPK40QmFrod7xXa_Ewn2BjY0yTTXGF3FH2yidDesEl12JGfU7pNxp9LXbeZbn5RRTLwHjcaHpctd8gGh8Q";
const char kExpiringInASecond[] =
    "eyJhbGciOiJSUzI1NiJ9.eyJleHAiOjE3OTUyNTYxMzF9.chMKHhke-CWqVPdolltE7f7znh1XWOLLgdn_JteNjO6ZCpv-owikzo"
    "Db3MfTwK-bOFWA6EIpqf133hv5xwGIjuLT3Jdzd6Z5yKaGSAg2elI9nsmC1_ASup46jZjJAbaSQ-1XTfVLmXaOll-qfjKtgb8H81"
    "k9NSxcT0v8vTHkxmN2ST24Iz83lm3ha-oTu_xbWGnvBNsaYU4u5oEVtxDIF9wS_W0Gj0Tq49t8TKQlld1B-J4-Pjx1ck7KGruyr3"
    "RLsNPy7DPqe3zSLQGE3PuJsn5mVDbZC2WEk7UCmQuycy1kL3QpQdc2GysedqBq0TH4ylZmVrMB95xgrrwEcvbJeA";
const char kExpiringIn2039[] =
    "eyJhbGciOiJSUzI1NiJ9.eyJleHAiOjIxOTk5OTk5OTl9.xIEu1VhZoQdxaaAgVr1kt6_84yH4GovECwFU171iK1PtjAdyMz8Ip-"
    "D8JebpBXmwBQFyaXHDy41eBccqQOn6gdfSUMXU55V844YBVR6ycJUjEpDhMfgUc_R5tP6jRXY_hZHkoDVCnmwzIoe2HyqjfnvnIs"
    "0_S0oWcJYu5GCsf3I5CIEfF9tgTQr4HzEZuV7sxrKlAeoIU7HDRxIHCN5EaFaTAmRjmjKwNkjAsQsy3rsgT7GazxJqArU68PX6vc"
    "Y0juGr44j9PZWxVtwvdSa3n05S1_aL85C55BA_npPCEHAHX9XRFqRSkGgjs6FC0DM3KhLbZrpLDZZnOlYm-F2eMQ";
const char kNotValidForAnotherSecond[] =
    "eyJhbGciOiJSUzI1NiJ9.eyJuYmYiOjE3OTUyNTYxMzF9.aIFbCuzHVds13KR4FBWpU55NmNkCSVMHENchKd7MCbxZCr0F0KFPdl"
    "kVfKQOG1PVBBExneHJ3uqPYue3gD8pN91ucdzjsm1jVrQQ5UJhuJ12BQnmtSolvtkLsPeXep9c8HYEA4WmHxXyxTNGjS5RlAXOY2"
    "YPUg7-xvkqO-rhecVdGbgATV51htf_KDBuEUjn_cHjHsGNlQ_s8J4J5Dbk4p61F0VLkEVNl3tIi_EyQNOA7Ll7jsvVBFIdbLZyYN"
    "xHuKMcK-2XcJ2qsLHiipDJ3uW3leUFnMoe6DNKc09fnZ1V9k27g1cVdU6vDR-w4xQYvZlME0l5JGffNEMhEHwvnA";
const char kEs256ExpiredASecondAgo[] =
    "eyJhbGciOiJFUzI1NiJ9.eyJleHAiOjE3OTUyNTYxMjl9.zt3SDuOPmoqRkyVozVr4KzbeUEjKC0EiadrcRp7JtRchfhLEukjPQE"
    "YOk2Vpzh8A06Kc4Z_D6pP-Trbuae6s6A";
const char kProvisionToken[] =
    "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJMRC1URVNUMDEiLCJwdXJwb3NlIjoicHJvdmlzaW9uIiwiZXhwIjo0MTAyNDQ0ODAwfQ."
    "dPY7Y43GWxZBWhaAM4Uj4VMYeaLTOuUZuA4QBng4qRoFH6QZKNXiUxCY0LVDs4DVZYjjkXAIr4ffbx3p--6gFlUJ3lS3fuCzUZ5D"
    "f217Yf9q-eyPCSPs1Qjrz5xPd95zgAZNeUK6TL7NrXHp2u3gFdQmY7kpTDSfcZXZ1vXpNMmkavJBudp_dYzCKUQ0EpIOoXDL9gdG"
    "y0XfqrI1FuSc4RixzlVe9q-iLzmOyoVaQepRLVfzBr7hvbUa0046Yf_LkH0DcCegV7AolXwuMb9__OY9iWpwX_O6xs1bMpM1fQgp"
    "XSLkn1YAJBvU-QJfBUqyK_gBEh9WOkf78uzDGCGvig";
const char kProvisionTokenByUnknownKey[] =
    "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJMRC1URVNUMDEiLCJwdXJwb3NlIjoicHJvdmlzaW9uIiwiZXhwIjo0MTAyNDQ0ODAwfQ."
    "CsvcryVzF8LXQtSFco8IryA7208avbohsKjVQjCMiqoXrwqkQP6dAW-DM8tchoqCwYwsipFR-Fhqd6onwFwZJSntZPm9Mn7cKxLm"
    "pF59BGuWRFsS5_ERa-_cEtG5oqrq1pEIbnjwtVDen51_v8CyBf8eVCznECWcJhwVPKwhBgtnePDJWNSSJMVUY0c1VvOoxevZ91bt"
    "yeE5HBqCHcocEiqbkI2Uzbyt7sbYdvvOFPwrhJsl7PGaP9SVlmRPVXU-Rq3pyXFb-GasdX34mMsT67Vm7mXls-2kDw7o0FikBe5B"
    "4vS3P-4S09ViqtLz-WC3PkHk7myint0LjCE1uV-Bug";

}  // namespace zep::testing::vectors
