VGA Artist Application

Handle: v1
Real Name: v2
Voice Phone #: v3
Data Phone #: v4
BBS Name: v5
BBS Number: v6
BBS Affils:
v7
v8
v9
VGA Artist References:
v10
v11
v12
VGA Stuff Done: 
v13
v14
v15
Affiliations: 
v16
v17
Personal References: 
v18
v19
v20
BBS References: 
                 v21                           v22
                 v23                           v24
                 v25                           v26
Anything else ?
v27
v28
v29
v30
v31
v32
