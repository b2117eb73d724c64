Musical Artist Application

Handle: 
Real Name: 
Voice Phone #: 
Data Phone #: 
BBS Name: 
BBS Number: 
BBS Affils:



Musician References:



Music Done: 



Affiliations: 


Personal References: 



BBS References: 
                                                  
                                                  
                                                  
Anything else ?






