<#
.SYNOPSIS
Checks a release of Remote Support (support-page-launcher) on Windows, with Windows' own tools.

.DESCRIPTION
Run in the release's folder, or with -Release naming it; needs nothing but Windows PowerShell 5.1
or PowerShell 7. It checks:
- every file against SHA256SUMS, and that the files a release holds are all there;
- deployment-facts.json against deployment-facts.txt;
- each signed file's Authenticode signature as this machine judges it (Get-AuthenticodeSignature:
  its policy and trust store), and its signer against signer-sha1-thumbprint and signer-subject;
- the check kit (support-page-launcher-checks.zip): exactly its files, the release's launcher, and
  its two programs signed as the launcher is, by the same signer;
- the files' hashes against the facts: SHA-256 and SHA-1, and the Authenticode SHA-256 and the
  publisher as AppLocker reads them (where the AppLocker module is present);
- each package's product, upgrade and package codes, version and publisher against the facts, as
  Windows Installer reads them;
- with -Deployed, this machine's installation of the -Scope package: the installed launcher's
  SHA-256, the Start-menu shortcut and its target, and the Add/Remove Programs entry.
Prints one line per check, "ok:" or "FAIL:", and exits with 0 when every check passed, 1 when one
failed and 2 when the release cannot be read at all.

.EXAMPLE
powershell -NoProfile -ExecutionPolicy Bypass -File .\check-release.ps1
.EXAMPLE
powershell -NoProfile -ExecutionPolicy Bypass -File .\check-release.ps1 -Deployed -Scope per-user
#>
[CmdletBinding()]
param(
    [string]$Release = $PSScriptRoot,
    [switch]$Deployed,
    [ValidateSet('per-machine', 'per-user')]
    [string]$Scope = 'per-machine'
)
$ErrorActionPreference = 'Stop'
$script:failed = 0

function Write-Check([bool]$Passed, [string]$What) {
    if ($Passed) {
        Write-Output "ok: $What"
    } else {
        $script:failed++
        Write-Output "FAIL: $What"
    }
}

function Stop-Check([string]$Message) {
    Write-Output "FAIL: $Message"
    exit 2
}

# The files every release holds beside SHA256SUMS, and which of them are signed.
$Published = @('support-page-launcher.exe', 'support-page-launcher.msi', 'support-page-launcher-per-user.msi',
    'LICENSE', 'THIRD-PARTY-NOTICES.txt', 'support-page-launcher.cdx.json', 'BUILDINFO', 'deployment-facts.txt',
    'deployment-facts.json', 'check-release.ps1', 'detect-per-machine.ps1', 'detect-per-user.ps1',
    'support-page-launcher-checks.zip')
$Signed = @('support-page-launcher.exe', 'support-page-launcher.msi', 'support-page-launcher-per-user.msi')
$Packages = @{ 'per-machine' = 'support-page-launcher.msi'; 'per-user' = 'support-page-launcher-per-user.msi' }

function Get-ReleasePath([string]$Name) { Join-Path $Release $Name }

# SHA256SUMS: one "HASH  NAME" a line, as sha256sum writes it.
$sumsPath = Get-ReleasePath 'SHA256SUMS'
if (-not (Test-Path -LiteralPath $sumsPath -PathType Leaf)) {
    Stop-Check "$Release holds no SHA256SUMS: name the release's folder with -Release"
}
$listed = @{}
foreach ($line in Get-Content -LiteralPath $sumsPath) {
    if ($line -cmatch '^([0-9a-f]{64})  ([^\\/]+)$') {
        $listed[$Matches[2]] = $Matches[1]
    } else {
        Write-Check $false "SHA256SUMS holds a line that is not a hash and a file name: '$line'"
    }
}
foreach ($name in $Published) {
    Write-Check $listed.ContainsKey($name) "SHA256SUMS lists $name"
}
foreach ($name in $listed.Keys | Sort-Object) {
    $path = Get-ReleasePath $name
    if (-not (Test-Path -LiteralPath $path -PathType Leaf)) {
        Write-Check $false "$name, which SHA256SUMS lists, is in the folder"
        continue
    }
    $hash = (Get-FileHash -Algorithm SHA256 -LiteralPath $path).Hash.ToLowerInvariant()
    Write-Check ($hash -eq $listed[$name]) "$name has the SHA-256 SHA256SUMS gives ($hash)"
}

# The facts, from the JSON; the text must hold the same.
$factsPath = Get-ReleasePath 'deployment-facts.json'
try {
    $object = Get-Content -Raw -Encoding UTF8 -LiteralPath $factsPath | ConvertFrom-Json
} catch {
    Stop-Check "deployment-facts.json cannot be read: $_"
}
$facts = [ordered]@{}
$object.PSObject.Properties | ForEach-Object { $facts[$_.Name] = [string]$_.Value }
$text = @(Get-Content -Encoding UTF8 -LiteralPath (Get-ReleasePath 'deployment-facts.txt'))
$fromJson = @($facts.Keys | ForEach-Object { "$($_): $($facts[$_])" })
Write-Check (($text -join "`n") -ceq ($fromJson -join "`n")) 'deployment-facts.txt holds the same facts as deployment-facts.json'

# Each signed file as Windows judges its signature here, and its signer.
foreach ($name in $Signed) {
    $signature = Get-AuthenticodeSignature -LiteralPath (Get-ReleasePath $name)
    Write-Check ($signature.Status -eq 'Valid') "$name has a signature this machine trusts (Windows: $($signature.Status), $($signature.StatusMessage))"
    $certificate = $signature.SignerCertificate
    $thumbprint = if ($certificate) { $certificate.Thumbprint } else { 'none' }
    $subject = if ($certificate) { $certificate.Subject } else { 'none' }
    Write-Check ($thumbprint -eq $facts['signer-sha1-thumbprint'] -and $subject -ceq $facts['signer-subject']) `
        "$name is signed by signer-sha1-thumbprint $($facts['signer-sha1-thumbprint']), $($facts['signer-subject']) (the signature names $thumbprint, $subject)"
}

# The check kit: exactly its five files, the release's launcher, and its two programs signed by
# the launcher's signer, as this machine judges them. It is read from a copy in TEMP.
$kitFiles = @('README.txt', 'run-checks.cmd', 'standin_child.exe', 'support-page-launcher.exe', 'windows_tests.exe')
$kitCopy = Join-Path ([System.IO.Path]::GetTempPath()) ("support-page-launcher-checks." + [guid]::NewGuid())
try {
    Expand-Archive -LiteralPath (Get-ReleasePath 'support-page-launcher-checks.zip') -DestinationPath $kitCopy
    $kitFolder = Join-Path $kitCopy 'support-page-launcher-checks'
    $found = @(Get-ChildItem -LiteralPath $kitCopy -Recurse -File | ForEach-Object {
        $_.FullName.Substring($kitFolder.Length + 1) }) | Sort-Object
    Write-Check (($found -join ' ') -ceq ($kitFiles -join ' ')) "the check kit holds exactly $($kitFiles -join ', ') in support-page-launcher-checks (it holds $($found -join ', '))"
    $kitLauncher = Join-Path $kitFolder 'support-page-launcher.exe'
    $kitHash = if (Test-Path -LiteralPath $kitLauncher) { (Get-FileHash -Algorithm SHA256 -LiteralPath $kitLauncher).Hash.ToLowerInvariant() } else { 'none' }
    Write-Check ($kitHash -eq $facts['launcher-sha256']) "the check kit's support-page-launcher.exe is the release's launcher (SHA-256 $kitHash)"
    foreach ($name in 'windows_tests.exe', 'standin_child.exe') {
        $signature = Get-AuthenticodeSignature -LiteralPath (Join-Path $kitFolder $name)
        $thumbprint = if ($signature.SignerCertificate) { $signature.SignerCertificate.Thumbprint } else { 'none' }
        Write-Check ($signature.Status -eq 'Valid' -and $thumbprint -eq $facts['signer-sha1-thumbprint']) `
            "the check kit's $name has a signature this machine trusts, by signer-sha1-thumbprint $($facts['signer-sha1-thumbprint']) (Windows: $($signature.Status), signed by $thumbprint)"
    }
} catch {
    Write-Check $false "the check kit support-page-launcher-checks.zip can be read: $_"
} finally {
    if (Test-Path -LiteralPath $kitCopy) { Remove-Item -LiteralPath $kitCopy -Recurse -Force }
}

# The files' hashes as Windows computes them.
$launcher = Get-ReleasePath 'support-page-launcher.exe'
foreach ($algorithm in 'SHA256', 'SHA1') {
    $hash = (Get-FileHash -Algorithm $algorithm -LiteralPath $launcher).Hash.ToLowerInvariant()
    $fact = "launcher-$($algorithm.ToLowerInvariant())"
    Write-Check ($hash -eq $facts[$fact]) "$fact is the launcher's $algorithm ($hash)"
}
if (Get-Command Get-AppLockerFileInformation -ErrorAction SilentlyContinue) {
    foreach ($file in @(@('support-page-launcher.exe', 'launcher-authenticode-sha256'),
                        @('support-page-launcher.msi', 'per-machine-package-authenticode-sha256'),
                        @('support-page-launcher-per-user.msi', 'per-user-package-authenticode-sha256'))) {
        $information = Get-AppLockerFileInformation -Path (Get-ReleasePath $file[0])
        $hash = "$($information.Hash.HashDataString)"
        Write-Check ($hash -eq "0x$($facts[$file[1]])") "$($file[1]) is the Authenticode hash AppLocker reads from $($file[0]) ($hash)"
        $publisher = "$($information.Publisher.PublisherName)"
        Write-Check ($publisher -ceq $facts['applocker-publisher']) "applocker-publisher is the publisher AppLocker reads from $($file[0]) ($publisher)"
    }
} else {
    Write-Output 'not checked: the Authenticode hashes and AppLocker''s publisher (no AppLocker module on this machine)'
}

# Each package's codes as Windows Installer reads them.
$installer = New-Object -ComObject WindowsInstaller.Installer
function Get-PackageProperty($Database, [string]$Name) {
    $view = $Database.GetType().InvokeMember('OpenView', 'InvokeMethod', $null, $Database,
        @("SELECT ``Value`` FROM ``Property`` WHERE ``Property`` = '$Name'"))
    $view.GetType().InvokeMember('Execute', 'InvokeMethod', $null, $view, @()) | Out-Null
    $record = $view.GetType().InvokeMember('Fetch', 'InvokeMethod', $null, $view, @())
    $view.GetType().InvokeMember('Close', 'InvokeMethod', $null, $view, @()) | Out-Null
    if ($null -eq $record) { return '' }
    $record.GetType().InvokeMember('StringData', 'GetProperty', $null, $record, @(1))
}
foreach ($packageScope in $Packages.Keys | Sort-Object) {
    $path = Get-ReleasePath $Packages[$packageScope]
    $hash = (Get-FileHash -Algorithm SHA256 -LiteralPath $path).Hash.ToLowerInvariant()
    Write-Check ($hash -eq $facts["$packageScope-package-sha256"]) "$packageScope-package-sha256 is the package's SHA-256 ($hash)"
    try {
        $database = $installer.GetType().InvokeMember('OpenDatabase', 'InvokeMethod', $null, $installer, @($path, 0))
        $summary = $installer.GetType().InvokeMember('SummaryInformation', 'GetProperty', $null, $installer, @($path, 0))
        $packageCode = $summary.GetType().InvokeMember('Property', 'GetProperty', $null, $summary, @(9))
    } catch {
        Write-Check $false "Windows Installer opens $($Packages[$packageScope]): $_"
        continue
    }
    foreach ($pair in @(@('ProductCode', "$packageScope-product-code"), @('UpgradeCode', "$packageScope-upgrade-code"),
                        @('ProductVersion', 'version'), @('Manufacturer', 'arp-publisher'), @('ProductName', 'arp-display-name'))) {
        $value = Get-PackageProperty $database $pair[0]
        Write-Check ($value -ceq $facts[$pair[1]]) "$($pair[1]) is the $($pair[0]) of $($Packages[$packageScope]) ($value)"
    }
    Write-Check ($packageCode -ceq $facts["$packageScope-package-code"]) "$packageScope-package-code is the package code of $($Packages[$packageScope]) ($packageCode)"
    [void][Runtime.InteropServices.Marshal]::ReleaseComObject($database)
}

# This machine's installation of the -Scope package.
if ($Deployed) {
    $installed = [Environment]::ExpandEnvironmentVariables($facts["$Scope-path"])
    if (Test-Path -LiteralPath $installed -PathType Leaf) {
        $hash = (Get-FileHash -Algorithm SHA256 -LiteralPath $installed).Hash.ToLowerInvariant()
        Write-Check ($hash -eq $facts['launcher-sha256']) "the installed $installed is the release's launcher ($hash)"
    } else {
        Write-Check $false "the launcher is installed at $installed"
    }
    $shortcut = [Environment]::ExpandEnvironmentVariables($facts["$Scope-shortcut"])
    if (Test-Path -LiteralPath $shortcut -PathType Leaf) {
        $target = (New-Object -ComObject WScript.Shell).CreateShortcut($shortcut).TargetPath
        Write-Check ($target -eq $installed) "the shortcut $shortcut starts $installed (its target: $target)"
    } else {
        Write-Check $false "the shortcut $shortcut is there"
    }
    $hive = if ($Scope -eq 'per-machine') { 'HKLM:' } else { 'HKCU:' }
    $key = "$hive\Software\Microsoft\Windows\CurrentVersion\Uninstall\$($facts["$Scope-product-code"])"
    $entry = Get-ItemProperty -LiteralPath $key -ErrorAction SilentlyContinue
    Write-Check ($null -ne $entry -and $entry.DisplayName -ceq $facts['arp-display-name'] -and $entry.Publisher -ceq $facts['arp-publisher'] -and $entry.DisplayVersion -eq $facts['version']) `
        "Add/Remove Programs shows $($facts['arp-display-name']) $($facts['version']) by $($facts['arp-publisher']) under $key"
}

if ($script:failed) {
    Write-Output "$($script:failed) checks failed: do not deploy this copy of the release"
    exit 1
}
Write-Output 'Every check passed'
exit 0
