VYR Site Application

Handle: s1
Real Name: s2
Voice Phone #: s3
Data Phone #: s4
BBS Name: s5
BBS Number: s6
BBS Affils:
s7
s8
s9
Hard Drive Space: s10
BBS Software: s11
# of Nodes: s12
Modem(s) :
s13
s14
Networks : 
s15
s16
s17
Affiliations: 
s18
s19
Personal References: 
s20
s21
s22
BBS References: 
                 s23                           s24
                 s25                           s26
                 s27                           s28
Anything else ?
s29
s30
s31
s32
s33
s34
