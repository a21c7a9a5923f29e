# The installation contexts on real Windows, for the workflow's contexts job: msiexec run as this
# account (an elevated administrator on GitHub's runners), as SYSTEM through a scheduled task, as
# Intune's device context and Configuration Manager run it, or as a standard user (no
# administrator) through a scheduled task with that user's password, as a logon script or
# Intune's user context runs it; each exit code compared with the one docs/operations.md's table
# gives for the case; what is registered compared with what must be; the release's detection
# scripts run in the same contexts.
# Dot-sourced by each step: . tests/windows/contexts.ps1
$ErrorActionPreference = 'Stop'

# The exit codes of docs/operations.md's table that these cases end with.
$Success = 0
$Refused = 1603

$PerMachineUpgradeCode = '{88E04021-302A-4935-B609-BC70896B41B8}'
$PerUserUpgradeCode = '{F5FD0C86-3393-4975-A98E-48174DDBCABA}'

# The standard user's account and the folder every account can read and write: the packages, the
# scripts, the logs and the answers of the user's tasks are there.
$StandardUser = 'contexts-user'
$Shared = Join-Path $env:PUBLIC 'contexts'

function Stop-Case([string]$Message) {
    Write-Host "::error::$Message"
    exit 1
}

# Runs EXECUTE with ARGUMENT as SYSTEM, or as the standard user with -AsUser, through a scheduled
# task started now; returns its exit code, once the task has ended.
function Invoke-AsTask([string]$Execute, [string]$Argument, [switch]$AsUser) {
    $name = "contexts-{0}" -f [guid]::NewGuid()
    $action = New-ScheduledTaskAction -Execute $Execute -Argument $Argument
    if ($AsUser) {
        $password = Get-Content -LiteralPath (Join-Path $env:RUNNER_TEMP 'contexts-user-password')
        Register-ScheduledTask -TaskName $name -Action $action -User "$env:COMPUTERNAME\$StandardUser" -Password $password `
            -RunLevel Limited | Out-Null
    } else {
        $principal = New-ScheduledTaskPrincipal -UserId 'NT AUTHORITY\SYSTEM' -LogonType ServiceAccount -RunLevel Highest
        Register-ScheduledTask -TaskName $name -Action $action -Principal $principal | Out-Null
    }
    Start-ScheduledTask -TaskName $name
    # LastTaskResult is 0x41303 until the task has run, 0x41325 while it is queued and 0x41301
    # while it runs; then it is the program's exit code. The state says Queued or Running until
    # then. The limit only keeps a hung installation from holding the job until its own timeout.
    $pending = 0x41301, 0x41303, 0x41325
    $limit = (Get-Date).AddMinutes(10)
    do {
        Start-Sleep -Seconds 2
        $info = Get-ScheduledTaskInfo -TaskName $name
        $state = [string](Get-ScheduledTask -TaskName $name).State
    } while (($state -in 'Running', 'Queued' -or $info.LastTaskResult -in $pending) -and (Get-Date) -lt $limit)
    Unregister-ScheduledTask -TaskName $name -Confirm:$false
    if ($state -in 'Running', 'Queued' -or $info.LastTaskResult -in $pending) {
        Stop-Case "$Execute $Argument as $(if ($AsUser) { $StandardUser } else { 'SYSTEM' }) did not end within ten minutes (state $state, result $('0x{0:X}' -f $info.LastTaskResult))"
    }
    [int]$info.LastTaskResult
}

# Runs msiexec with ARGUMENTS (and a verbose log) as this account, as SYSTEM or as the standard
# user; returns its exit code.
function Invoke-Msiexec([string]$Arguments, [switch]$AsSystem, [switch]$AsUser) {
    $log = Join-Path $Shared ("msiexec-{0}.log" -f [guid]::NewGuid())
    $line = "$Arguments /qn /norestart /l*v `"$log`""
    if ($AsSystem -or $AsUser) {
        $code = Invoke-AsTask "$env:SystemRoot\System32\msiexec.exe" $line -AsUser:$AsUser
    } else {
        $code = (Start-Process -FilePath msiexec.exe -ArgumentList $line -Wait -PassThru).ExitCode
    }
    Write-Host "msiexec $line$(if ($AsSystem) { ' (as SYSTEM)' } elseif ($AsUser) { " (as $StandardUser)" }) exited with $code"
    if (Test-Path -LiteralPath $log) {
        Get-Content -LiteralPath $log | Select-String -Pattern 'Nothing was installed|A newer version|MainEngineThread is returning' |
            ForEach-Object { Write-Host "  $($_.Line.Trim())" }
    }
    $code
}

# The product codes installed with UPGRADE_CODE that this account sees (the machine's and its own).
function Get-Related([string]$UpgradeCode) {
    $installer = New-Object -ComObject WindowsInstaller.Installer
    @($installer.GetType().InvokeMember('RelatedProducts', 'GetProperty', $null, $installer, @($UpgradeCode)))
}

# Runs one case: msiexec ARGUMENTS must end with one of EXPECTED, and afterwards exactly the
# products REGISTERED must be installed with the two upgrade codes, as this account sees them (the
# machine's and its own: not the standard user's per-user products).
function Test-Case([string]$Name, [string]$Arguments, [int[]]$Expected, [string[]]$Registered, [switch]$AsSystem,
                   [switch]$AsUser) {
    Write-Host "== $Name"
    $code = Invoke-Msiexec -Arguments $Arguments -AsSystem:$AsSystem -AsUser:$AsUser
    if ($code -notin $Expected) {
        Stop-Case "$($Name): msiexec exited with $code, the table gives $($Expected -join ' or ')"
    }
    $found = @(Get-Related $PerMachineUpgradeCode) + @(Get-Related $PerUserUpgradeCode) | Where-Object { $_ } | Sort-Object
    $wanted = @($Registered | Where-Object { $_ } | Sort-Object)
    if (($found -join ' ') -ne ($wanted -join ' ')) {
        Stop-Case "$($Name): installed are '$($found -join ' ')', not '$($wanted -join ' ')'"
    }
}

# One value of PACKAGE's tables: the first column of the first row QUERY selects.
function Get-PackageValue([string]$Package, [string]$Query) {
    $installer = New-Object -ComObject WindowsInstaller.Installer
    $database = $installer.GetType().InvokeMember('OpenDatabase', 'InvokeMethod', $null, $installer, @($Package, 0))
    $view = $database.GetType().InvokeMember('OpenView', 'InvokeMethod', $null, $database, @($Query))
    $view.GetType().InvokeMember('Execute', 'InvokeMethod', $null, $view, @()) | Out-Null
    $record = $view.GetType().InvokeMember('Fetch', 'InvokeMethod', $null, $view, @())
    if ($null -eq $record) {
        Stop-Case "$Package answers nothing to: $Query"
    }
    $record.GetType().InvokeMember('StringData', 'GetProperty', $null, $record, @(1))
}

# The product code of PACKAGE, from its Property table.
function Get-ProductCode([string]$Package) {
    Get-PackageValue $Package "SELECT ``Value`` FROM ``Property`` WHERE ``Property`` = 'ProductCode'"
}

# The name of the folder PACKAGE installs into (the organisation's name), from its Directory
# table: the long one of a "short|long" name.
function Get-InstallFolderName([string]$Package) {
    (Get-PackageValue $Package "SELECT ``DefaultDir`` FROM ``Directory`` WHERE ``Directory`` = 'InstallFolder'").Split('|')[-1]
}

# Runs the release's detection script SCRIPT (detect-per-machine.ps1 or detect-per-user.ps1 in the
# shared folder) as Intune's agent runs one: Windows PowerShell, as this account, as SYSTEM or as
# the standard user; with VERSION, a copy of it that asks for that version instead. It must answer
# as docs/operations.md's table says: installed, one line and exit code 0; not installed, no
# output and exit code 0.
function Test-Detection([string]$Name, [string]$Script, [bool]$Installed, [string]$Version, [switch]$AsSystem,
                        [switch]$AsUser) {
    Write-Host "== detection: $Name"
    $path = Join-Path $Shared $Script
    if ($Version) {
        $copy = Join-Path $Shared ("version-{0}-{1}" -f $Version, $Script)
        (Get-Content -LiteralPath $path) -replace "^\`$Version = '.*'$", "`$Version = '$Version'" | Set-Content -LiteralPath $copy
        $path = $copy
    }
    $answer = Join-Path $Shared ("detection-{0}.txt" -f [guid]::NewGuid())
    $command = "/d /c powershell.exe -NoProfile -ExecutionPolicy Bypass -File `"$path`" >`"$answer`""
    if ($AsSystem -or $AsUser) {
        $code = Invoke-AsTask "$env:SystemRoot\System32\cmd.exe" $command -AsUser:$AsUser
    } else {
        $code = (Start-Process -FilePath cmd.exe -ArgumentList $command -Wait -PassThru).ExitCode
    }
    $output = if (Test-Path -LiteralPath $answer) { @(Get-Content -LiteralPath $answer | Where-Object { $_ }) } else { @() }
    Write-Host "$Script$(if ($Version) { " asking for $Version" }) exited with $code and printed '$($output -join ' | ')'"
    if ($code -ne 0 -or ($output.Count -eq 1) -ne $Installed -or $output.Count -gt 1) {
        Stop-Case "detection $($Name): $Script exited with $code and printed $($output.Count) lines, not $(if ($Installed) { 'one line' } else { 'nothing' }) and 0"
    }
}

# Whether the standard user has the per-user launcher: the file in that user's own profile, in
# the folder the per-user package names.
function Test-UserLauncher([bool]$Expected) {
    $folder = Get-InstallFolderName (Join-Path $Shared 'support-page-launcher-per-user.msi')
    $launcher = "C:\Users\$StandardUser\AppData\Local\Programs\$folder\support-page-launcher.exe"
    if ((Test-Path -LiteralPath $launcher) -ne $Expected) {
        Stop-Case "the standard user's launcher $launcher is $(if ($Expected) { 'missing' } else { 'still there' })"
    }
}
