# The one way the workflow's Windows jobs hand values to their later steps: each NAME=VALUE line
# goes into $env:GITHUB_ENV only once the value matches, whole, the pattern its caller gives for
# it. The values are read from packages and facts the build made; a value with a line break in
# it would otherwise set any variable it names (PATH, NODE_OPTIONS, ...) for every later step of
# the job, including the actions'. The rule test (tests/workflows/workflow_rules.py) refuses any
# other write to GITHUB_ENV.
# Dot-sourced by a step: . tests/windows/job-environment.ps1

# A product code as Windows Installer writes it, and a full local path with no control character
# and none of the characters Windows refuses in a path.
$GuidPattern = '\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}'
$PathPattern = '[A-Za-z]:\\[^\x00-\x1f<>"|?*]*'

function Add-JobEnvironment([string]$Name, [string]$Value, [string]$Pattern) {
    if ($Name -cnotmatch '^[A-Z][A-Z0-9_]*$') {
        Write-Host "::error::'$Name' is not a variable name the job may set"
        exit 1
    }
    # \A and \z: the whole value, with no line break before its end, which $ would let through.
    if ($Value -match '[\r\n]' -or $Value -cnotmatch "\A(?:$Pattern)\z") {
        Write-Host "::error::$Name would be '$Value', which is not of the form $($Pattern): nothing is set from it"
        exit 1
    }
    "$Name=$Value" | Out-File -FilePath $env:GITHUB_ENV -Append -Encoding utf8
}
