% ===================================================================
%  FileArea.ctl -- file areas of the Harbour Lights BBS
% ===================================================================
%
%  One FileArea block per download area.  The first area takes the
%  uploads that still need checking; the public areas start at 10.
%  A line that begins with "%" is a comment, FileArea or not.

FileArea Uploads
        ACS     Sysop
        Desc    Unchecked uploads
        Download        File\Uncheck
        Upload          File\Uncheck
End FileArea

%#tallyset 10

FileArea Utilities
        ACS     Normal
        Desc    DOS and OS/2 utilities
        Download        File\Util
        Upload          File\Uncheck
End FileArea

FileArea Communications
        ACS     Normal
        Desc    Terminal programs and mailers
        Download        File\Comm
        Upload          File\Uncheck
End FileArea

FileArea Games
        ACS     Normal
        Desc    Door games and shareware games
        Download        File\Games
        Upload          File\Uncheck
        % FileList      File\Games\GAMES.BBS
End FileArea

FileArea Nodelists
        ACS     Normal
        Desc    Network nodelists and updates
        Download        File\Nodelist
        Upload          File\Uncheck
        Type    Slow
End FileArea

FileArea CD_Shovelware
        ACS     Privil
        Desc    Shareware CD collection (offline, ask the SysOp)
        Download        E:\CDROM
        Type    CD
End FileArea
