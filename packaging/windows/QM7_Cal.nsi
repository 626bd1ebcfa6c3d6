; The Windows installer: the package folder into Program Files, a Start-menu entry with the
; program's icon, and an uninstaller registered in Add/Remove programs that removes exactly
; what was installed. Built by scripts/windows:
;   makensis -DVERSION=1.0.0 -DPACKAGE=<package folder> -DFILES=<list> -DUNINSTALL_FILES=<list>
;            -DOUTFILE=<installer> QM7_Cal.nsi
; The two lists, written from the package folder by scripts/windows, name every file, so the
; uninstaller removes no file it did not install (the record and settings live in the user's
; profile and stay).
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "LogicLib.nsh"
!include "x64.nsh"

!define NAME "QM7_Cal"
!define DISPLAY "QM7 Cal"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"

Name "${DISPLAY} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${NAME}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
Icon "${PACKAGE}/qm7-cal.ico"
UninstallIcon "${PACKAGE}/qm7-cal.ico"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "QM7 Cal"
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortCut "$SMPROGRAMS\${DISPLAY}.lnk" "$INSTDIR\QM7_Cal.exe" "" "$INSTDIR\qm7-cal.ico" 0
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qm7-cal.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    Delete "$SMPROGRAMS\${DISPLAY}.lnk"
    !include "${UNINSTALL_FILES}"
    Delete "$INSTDIR\Uninstall.exe"
    ; Only empty folders go: a file the user put there stays, and so does its folder.
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
