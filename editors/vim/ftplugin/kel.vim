" Kelvor model files: comments are written between [ and ], and nest.
if exists("b:did_ftplugin")
  finish
endif
let b:did_ftplugin = 1
setlocal commentstring=[\ %s\ ]
setlocal matchpairs+=[:]
setlocal iskeyword=@,48-57,_
" :make reads the model and runs it without waiting for a key; the errors and warnings
" come as FILE:LINE:COLUMN lines on standard error, everything else is left out.
setlocal makeprg=kelvor\ --batch\ --errors=gnu\ %
setlocal errorformat=%f:%l:%c:\ %trror:\ %m,%f:%l:%c:\ %tarning:\ %m,%f:\ %trror:\ %m,%-G%.%#
let b:undo_ftplugin = "setlocal commentstring< matchpairs< iskeyword< makeprg< errorformat<"
