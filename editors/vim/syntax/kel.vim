" Vim syntax file
" Language: Kelvor model language (.kel)

if exists("b:current_syntax")
  finish
endif

" Keywords are reserved in any mixture of cases; names are case-sensitive.
syn case ignore
syn keyword kelFunction inta linta intb lintb deriv delay1
syn keyword kelFunction sin cos tan atan log poly max min limit if random
syn keyword kelGate and or not nand nor xor xnor
syn keyword kelOutput print write plot
syn keyword kelControl timing end echo_on echo_off width randseed randomize
syn case match

syn match kelTime "\<_T_\>"
syn match kelNumber "\<\d\+\.\=\d*\([eE][+-]\=\d\+\)\=\>"
syn match kelNumber "\.\d\+\([eE][+-]\=\d\+\)\=\>"
syn match kelOperator "[-+*/%|^]"
syn match kelPunct "[=,:;()]"
syn region kelString start=+"+ end=+"+
syn region kelComment start="\[" end="\]" contains=kelComment,kelTodo
syn keyword kelTodo TODO FIXME XXX contained

hi def link kelFunction Function
hi def link kelGate Function
hi def link kelOutput Statement
hi def link kelControl Keyword
hi def link kelTime Special
hi def link kelNumber Number
hi def link kelOperator Operator
hi def link kelPunct Delimiter
hi def link kelString String
hi def link kelComment Comment
hi def link kelTodo Todo

let b:current_syntax = "kel"
