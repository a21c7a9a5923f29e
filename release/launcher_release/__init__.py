"""The release tools' Python side: the verifier (verify-release), the SBOM writer (make-sbom), the
signature reader (signature-info), the deployment facts (deployment-facts) and the packages'
table rules (packaging/package-tables), as modules with one job each, each job said in its
module's docstring. The commands are thin entries into it; requirements.check runs first, so
that every module may import what it needs at its top."""
