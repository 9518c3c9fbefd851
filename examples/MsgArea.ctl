% ===================================================================
%  MsgArea.ctl -- message areas of the Harbour Lights BBS
% ===================================================================
%
%  Each MsgArea block below describes one message area; the block
%  closes with its End line.  Tallyset renumbers the headers of the
%  blocks in the order they stand, so add new areas where you want
%  them to show up and run it again.  Lines that begin with "%" are
%  comments, even when they name a MsgArea, and are kept as they are.
%
%  Areas are kept in groups: local areas from 1 on, then the
%  networked areas from 100 on (see the group line further down).

%#tallyset 1

% --- Local areas ----------------------------------------------------

MsgArea Comments
        ACS     Transient
        Desc    Comments to the SysOp
        Style   Squish Local Pvt
        Path    Msg\Comments
        Renum Max       100
End MsgArea

MsgArea General
        ACS     Demoted
        Desc    General chatter
        Style   Squish Local Pub
        Path    Msg\General
        % Keep up to 500 messages in this area
        Renum Max       500
End MsgArea

MsgArea ForSale
        ACS     Normal
        Desc    Buy, sell and swap
        Style   Squish Local Pub
        Path    Msg\ForSale
        Renum Days      30
End MsgArea

%  The old Retro area was merged into General; kept here for reference:
%  MsgArea Retro
%          Path    Msg\Retro
%  End MsgArea

% --- Networked areas ------------------------------------------------

%#tallyset 100

MsgArea NetMail
        ACS     Sysop
        Desc    NetMail
        Style   Squish Net Pvt
        Path    Msg\Net
        Renum Max       200
End MsgArea

MsgArea BBS_Ads
        ACS     Normal
        Desc    Echo: BBS advertisements
        Style   Squish Echo Pub
        Tag     BBS_ADS
        Path    Msg\BbsAds
        Origin  . .  Harbour Lights BBS, down by the docks
        Renum Max       300
End MsgArea

MsgArea Retro_Computing
        ACS     Normal
        Desc    Echo: vintage hardware and software
        Style   Squish Echo Pub
        Tag     RETRO_COMP
        Path    Msg\Retro
        Renum Max       300
End MsgArea
