"""The object identifiers the release tools read, by what they stand for."""

# Authenticode (Microsoft)
SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
SPC_PE_IMAGE_DATA = "1.3.6.1.4.1.311.2.1.15"
SPC_SIPINFO = "1.3.6.1.4.1.311.2.1.30"
SPC_SP_OPUS_INFO = "1.3.6.1.4.1.311.2.1.12"
NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"
RFC3161_TIMESTAMP = "1.3.6.1.4.1.311.3.3.1"
# PKCS#7 plain data, the content type a legacy timestamp names
DATA = "1.2.840.113549.1.7.1"
# PKCS#9 attributes
CONTENT_TYPE = "1.2.840.113549.1.9.3"
MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
SIGNING_TIME = "1.2.840.113549.1.9.5"
COUNTERSIGNATURE = "1.2.840.113549.1.9.6"
# ESS signing-certificate attributes (RFC 2634, RFC 5035)
SIGNING_CERTIFICATE = "1.2.840.113549.1.9.16.2.12"
SIGNING_CERTIFICATE_V2 = "1.2.840.113549.1.9.16.2.47"
# The content of an RFC 3161 time-stamp token
TST_INFO = "1.2.840.113549.1.9.16.1.4"
# Extended key usages
CODE_SIGNING = "1.3.6.1.5.5.7.3.3"
TIME_STAMPING = "1.3.6.1.5.5.7.3.8"
# Microsoft's own time-stamping usage (szOID_KP_TIME_STAMP_SIGNING), of the old legacy authorities
MICROSOFT_TIME_STAMPING = "1.3.6.1.4.1.311.10.3.2"

# Unsigned attributes that hold a timestamp: Microsoft's RFC 3161 time-stamp token, and the
# PKCS#9 countersignature of Authenticode's own time-stamping.
TIMESTAMP_ATTRIBUTES = (RFC3161_TIMESTAMP, COUNTERSIGNATURE)
