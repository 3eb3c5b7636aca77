package race; public class A { }
