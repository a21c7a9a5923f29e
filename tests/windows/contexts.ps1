# The installation contexts on real Windows, for the workflow's contexts job: msiexec run as this
# account (an elevated administrator on GitHub's runners) or as SYSTEM through a scheduled task, as
# Intune's device context and Configuration Manager run it; each exit code compared with the one
# docs/operations.md's table gives for the case; what is registered compared with what must be.
# Dot-sourced by each step: . tests/windows/contexts.ps1
$ErrorActionPreference = 'Stop'

# The exit codes of docs/operations.md's table that these cases end with.
$Success = 0
$Refused = 1603

$PerMachineUpgradeCode = '{88E04021-302A-4935-B609-BC70896B41B8}'
$PerUserUpgradeCode = '{F5FD0C86-3393-4975-A98E-48174DDBCABA}'

function Stop-Case([string]$Message) {
    Write-Host "::error::$Message"
    exit 1
}

# Runs msiexec with ARGUMENTS (and a verbose log) as this account or as SYSTEM; returns its exit code.
function Invoke-Msiexec([string]$Arguments, [switch]$AsSystem) {
    $log = Join-Path $env:RUNNER_TEMP ("msiexec-{0}.log" -f [guid]::NewGuid())
    $line = "$Arguments /qn /norestart /l*v `"$log`""
    if (-not $AsSystem) {
        $code = (Start-Process -FilePath msiexec.exe -ArgumentList $line -Wait -PassThru).ExitCode
    } else {
        $name = "contexts-msiexec-{0}" -f [guid]::NewGuid()
        $action = New-ScheduledTaskAction -Execute "$env:SystemRoot\System32\msiexec.exe" -Argument $line
        $principal = New-ScheduledTaskPrincipal -UserId 'NT AUTHORITY\SYSTEM' -LogonType ServiceAccount -RunLevel Highest
        Register-ScheduledTask -TaskName $name -Action $action -Principal $principal | Out-Null
        Start-ScheduledTask -TaskName $name
        # LastTaskResult is 0x41303 until the task has run and 0x41301 while it runs; then it is
        # msiexec's exit code. The limit only keeps a hung installation from holding the job
        # until its own timeout.
        $pending = 0x41301, 0x41303
        $limit = (Get-Date).AddMinutes(10)
        do {
            Start-Sleep -Seconds 2
            $info = Get-ScheduledTaskInfo -TaskName $name
            $state = (Get-ScheduledTask -TaskName $name).State
        } while (($state -eq 'Running' -or $info.LastTaskResult -in $pending) -and (Get-Date) -lt $limit)
        Unregister-ScheduledTask -TaskName $name -Confirm:$false
        if ($state -eq 'Running' -or $info.LastTaskResult -in $pending) {
            Stop-Case "msiexec $Arguments as SYSTEM did not end within ten minutes"
        }
        $code = [int]$info.LastTaskResult
    }
    Write-Host "msiexec $line$(if ($AsSystem) { ' (as SYSTEM)' }) exited with $code"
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

# Runs one case: msiexec ARGUMENTS must end with EXPECTED, and afterwards exactly the products
# REGISTERED must be installed with the two upgrade codes.
function Test-Case([string]$Name, [string]$Arguments, [int]$Expected, [string[]]$Registered, [switch]$AsSystem) {
    Write-Host "== $Name"
    $code = Invoke-Msiexec -Arguments $Arguments -AsSystem:$AsSystem
    if ($code -ne $Expected) {
        Stop-Case "$($Name): msiexec exited with $code, the table gives $Expected"
    }
    $found = @(Get-Related $PerMachineUpgradeCode) + @(Get-Related $PerUserUpgradeCode) | Where-Object { $_ } | Sort-Object
    $wanted = @($Registered | Where-Object { $_ } | Sort-Object)
    if (($found -join ' ') -ne ($wanted -join ' ')) {
        Stop-Case "$($Name): installed are '$($found -join ' ')', not '$($wanted -join ' ')'"
    }
}

# The product code of PACKAGE, from its Property table.
function Get-ProductCode([string]$Package) {
    $installer = New-Object -ComObject WindowsInstaller.Installer
    $database = $installer.GetType().InvokeMember('OpenDatabase', 'InvokeMethod', $null, $installer, @($Package, 0))
    $view = $database.GetType().InvokeMember('OpenView', 'InvokeMethod', $null, $database,
        @("SELECT ``Value`` FROM ``Property`` WHERE ``Property`` = 'ProductCode'"))
    $view.GetType().InvokeMember('Execute', 'InvokeMethod', $null, $view, @()) | Out-Null
    $record = $view.GetType().InvokeMember('Fetch', 'InvokeMethod', $null, $view, @())
    if ($null -eq $record) {
        Stop-Case "$Package has no ProductCode"
    }
    $record.GetType().InvokeMember('StringData', 'GetProperty', $null, $record, @(1))
}
