Ansi Artist Application

Handle: Zed
Real Name: Zoe Example
Voice Phone #: (555)123-4567
Data Phone #: (555)765-4321
BBS Name: The Crypt
BBS Number: (555)222-3333
BBS Affils:
Affil one
Affil two
Affil three
ANSI Artist References:
Ref one
Ref two
Ref three
Artwork Done: 
Done one
Done two
Done three
Affiliations: 
Past group
Present group
Personal References: 
Pers one
Pers two
Pers three
BBS References: 
A Very Long Board Name Here                 (555)111-0001
Exactly Twenty Chars                 (555)111-0002
         Eleven Char                 (555)111-0003
Anything else ?
Caf‚ line
else two
else three
else four
else five
else six
