Courrier Application

Handle: c1
Real Name: c2
Voice Phone #: c3
Data Phone #: c4
BBS Name: c5
BBS Number: c6
BBS Affils:
c7
c8
c9
Hard Drive Space: c10
# of Modems: c11
Modems: 
c12
c13
# of Phone Lines: c14
Phreak ?: c15
System Stats: 
c16
c17
c18
Affiliations: 
c19
c20
Personal References: 
c21
c22
c23
BBS References: 
                 c24                           c25
                 c26                           c27
                 c28                           c29
Anything else ?
c30
c31
c32
c33
c34
c35
