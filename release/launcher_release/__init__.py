"""The release tools' Python side: the verifier (verify-release), the SBOM writer (make-sbom) and
the signature reader (signature-info), as modules with one job each. The commands in release/
are thin entries into it; requirements.check runs first, so that every module may import what
it needs at its top."""
