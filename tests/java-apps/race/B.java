package race; public class B { }
