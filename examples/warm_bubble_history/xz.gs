'open ko5_s.ctl'
'set y 25' ; 'set z 1 40' ; 'set t 6'
'd thpert' ; 'printim thpert_xz.png white'
